; The Windows installer, nodrix-setup-VERSION.exe: the 64-bit plug-in and
; nodrix.exe go to Program Files\Nodrix, the 32-bit plug-in to
; Program Files (x86)\Nodrix, where 32-bit hosts look; each is registered by
; the regsvr32 of its own width, and the installed-programs list gets an
; entry whose uninstaller unregisters and removes all of it again.
; A 64-bit installer: it writes the 64-bit registry view and folders itself
; and reaches the 32-bit ones by name.
;
; scripts/package.sh runs it as
;   makensis -DVERSION=X.Y.Z -DSTAGE=DIR -DOUTFILE=FILE dist/nodrix.nsi
; with VERSION the project's version as CMake has it and DIR holding
; x86_64\PqDxi2Nodrix.dll, x86_64\nodrix.exe, i686\PqDxi2Nodrix.dll and
; copyright.txt.

!macro Need NAME
  !ifndef ${NAME}
    !error "usage: makensis -DVERSION=X.Y.Z -DSTAGE=DIR -DOUTFILE=FILE nodrix.nsi (${NAME} missing)"
  !endif
!macroend
!insertmacro Need VERSION
!insertmacro Need STAGE
!insertmacro Need OUTFILE

Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Nodrix"
!define PUBLISHER "Nodrix developers"
!define MODULE "PqDxi2Nodrix.dll"
!define CLSID_FILTER "{A5012EAD-6C27-460B-96A0-F1D193E812A5}"
!define CLSID_PAGE "{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}"
; The system's default filter category, where the filter mapper keeps the
; filter's entry.
!define FILTER_INSTANCES "CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The 64-bit installer sees the system's folders as they are: $SYSDIR is the
; 64-bit System32 and SysWOW64 holds the 32-bit programs.
!define REGSVR32_64 "$SYSDIR\regsvr32.exe"
!define REGSVR32_32 "$WINDIR\SysWOW64\regsvr32.exe"
; The 32-bit plug-in's folder, found when the installer or uninstaller starts.
Var Dir32

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade lands where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The version block needs four numbers.
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 the ${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Runs regsvr32 EXE with ARGS and waits; RESULT is its exit code, or
; "not started".
!macro Regsvr32 EXE ARGS RESULT
  ClearErrors
  ExecWait '"${EXE}" /s ${ARGS}' ${RESULT}
  ${If} ${Errors}
    StrCpy ${RESULT} "not started"
  ${EndIf}
!macroend

; Removes the plug-in's keys in registry VIEW (32 or 64) where they still
; name the module file PATH: what regsvr32 /u leaves when the module could
; not be loaded or failed to unregister. Keys that name another copy of the
; plug-in belong to that copy and stay.
!macro ForgetModule VIEW PATH
  SetRegView ${VIEW}
  ReadRegStr $R1 HKCR "CLSID\${CLSID_FILTER}\InprocServer32" ""
  ${If} $R1 == "${PATH}"
    DeleteRegKey HKCR "${FILTER_INSTANCES}\${CLSID_FILTER}"
    DeleteRegKey HKCR "CLSID\${CLSID_FILTER}"
    DeleteRegKey HKCR "MfxSoftSynths\${CLSID_FILTER}"
  ${EndIf}
  ReadRegStr $R1 HKCR "CLSID\${CLSID_PAGE}\InprocServer32" ""
  ${If} $R1 == "${PATH}"
    DeleteRegKey HKCR "CLSID\${CLSID_PAGE}"
  ${EndIf}
  SetRegView 64
!macroend

; Unregisters both modules and removes every file this installer puts; the
; uninstaller's work, and the installer's when it has to take back a
; failed install. Folders go only when empty: what else a user keeps there
; stays.
!macro RemovePayloadFunction UN
Function ${UN}RemovePayload
  SetRegView 64
  ; A folder that is the current one cannot be removed.
  SetOutPath "$TEMP"
  ${If} ${FileExists} "$INSTDIR\${MODULE}"
    DetailPrint "Unregistering $INSTDIR\${MODULE}"
    !insertmacro Regsvr32 "${REGSVR32_64}" '/u "$INSTDIR\${MODULE}"' $R0
    ${If} $R0 != 0
      DetailPrint "regsvr32 /u answered $R0; removing the keys directly"
    ${EndIf}
  ${EndIf}
  !insertmacro ForgetModule 64 "$INSTDIR\${MODULE}"
  ${If} ${FileExists} "$Dir32\${MODULE}"
  ${AndIf} ${FileExists} "${REGSVR32_32}"
    DetailPrint "Unregistering $Dir32\${MODULE}"
    !insertmacro Regsvr32 "${REGSVR32_32}" '/u "$Dir32\${MODULE}"' $R0
    ${If} $R0 != 0
      DetailPrint "regsvr32 /u answered $R0; removing the keys directly"
    ${EndIf}
  ${EndIf}
  !insertmacro ForgetModule 32 "$Dir32\${MODULE}"
  ; The soft-synth list itself goes once no plug-in is left in it.
  DeleteRegKey /ifempty HKCR "MfxSoftSynths"

  Delete "$INSTDIR\${MODULE}"
  Delete "$INSTDIR\nodrix.exe"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$Dir32\${MODULE}"
  RMDir "$Dir32"
FunctionEnd
!macroend
!insertmacro RemovePayloadFunction ""
!insertmacro RemovePayloadFunction "un."

; Ends a failed install: says why (a message box, or only the exit code 2
; and the log in silent mode) after taking back what it put.
!macro FailInstall TEXT
  DetailPrint "${TEXT}"
  Call RemovePayload
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}$\r$\n$\r$\n${PRODUCT} was not installed." /SD IDOK
  Abort "${TEXT}"
!macroend

; Registers MODULE_PATH with regsvr32 EXE and checks, in registry VIEW, that
; the class now names that file and the soft-synth entry is there.
!macro RegisterModule EXE MODULE_PATH VIEW
  DetailPrint "Registering ${MODULE_PATH}"
  !insertmacro Regsvr32 "${EXE}" '"${MODULE_PATH}"' $R0
  ${If} $R0 != 0
    !insertmacro FailInstall "${EXE} could not register ${MODULE_PATH} (it answered $R0)."
  ${EndIf}
  SetRegView ${VIEW}
  ReadRegStr $R1 HKCR "CLSID\${CLSID_FILTER}\InprocServer32" ""
  ReadRegStr $R2 HKCR "MfxSoftSynths\${CLSID_FILTER}" "Description"
  SetRegView 64
  ${If} $R1 != "${MODULE_PATH}"
  ${OrIf} $R2 == ""
    !insertmacro FailInstall "After ${EXE}, the ${VIEW}-bit registry does not name ${MODULE_PATH}."
  ${EndIf}
!macroend

; The 32-bit programs' folder (Program Files (x86)) as the system names it
; to 64-bit programs; NSIS's own $PROGRAMFILES32 names the 64-bit one in a
; 64-bit installer.
!macro FindDir32
  SetRegView 64
  ReadRegStr $Dir32 HKLM "Software\Microsoft\Windows\CurrentVersion" "ProgramFilesDir (x86)"
  ${If} $Dir32 == ""
    ReadEnvStr $Dir32 "ProgramFiles(x86)"
  ${EndIf}
  ${If} $Dir32 == ""
    MessageBox MB_OK|MB_ICONSTOP "This system names no folder for 32-bit programs (ProgramFilesDir (x86))." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $Dir32 "$Dir32\${PRODUCT}"
!macroend

; Program Files and the machine's registry are written: without
; administrator rights (a standard user where elevation is off) nothing is
; begun, with ERROR_ELEVATION_REQUIRED as the exit status.
!macro NeedAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} setup needs administrator rights." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro NeedAdmin
  !insertmacro FindDir32
FunctionEnd

Function .onVerifyInstDir
  ; The 32-bit module has the same name and its own folder.
  StrCmp "$INSTDIR" "$Dir32" 0 +2
    Abort
FunctionEnd

Function un.onInit
  !insertmacro NeedAdmin
  !insertmacro FindDir32
FunctionEnd

Section "${PRODUCT}"
  SectionIn RO
  SetRegView 64
  ${If} "$INSTDIR" == "$Dir32"
    MessageBox MB_OK|MB_ICONSTOP "$Dir32 is the 32-bit plug-in's folder; choose another." /SD IDOK
    Abort "$Dir32 is the 32-bit plug-in's folder."
  ${EndIf}

  ; An installed version is removed first by its own uninstaller, which
  ; knows what it put; run in place (_?=), so that waiting for it works.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    DetailPrint "Removing ${PRODUCT} $1 from $0"
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $2
    ${If} ${Errors}
    ${OrIf} $2 != 0
      MessageBox MB_OK|MB_ICONSTOP "The installed ${PRODUCT} $1 could not be removed (its uninstaller answered $2)." /SD IDOK
      Abort "The installed ${PRODUCT} could not be removed."
    ${EndIf}
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\x86_64\${MODULE}"
  File "${STAGE}\x86_64\nodrix.exe"
  File "${STAGE}\copyright.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetOutPath "$Dir32"
  File "${STAGE}\i686\${MODULE}"
  SetOutPath "$INSTDIR"

  !insertmacro RegisterModule "${REGSVR32_64}" "$INSTDIR\${MODULE}" 64
  ; A 64-bit Windows runs 32-bit programs from SysWOW64. A system without
  ; them (no 32-bit regsvr32) has no 32-bit host either: the module is put
  ; in place, ready, and the log says it is not registered.
  ${If} ${FileExists} "${REGSVR32_32}"
    !insertmacro RegisterModule "${REGSVR32_32}" "$Dir32\${MODULE}" 32
  ${Else}
    DetailPrint "No 32-bit regsvr32: the 32-bit plug-in is in place, not registered."
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${GetSize} "$Dir32" "/S=0K" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Call un.RemovePayload
  SetRegView 64
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

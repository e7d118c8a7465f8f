# The Debian package, nodrix_VERSION_amd64.deb, made by CPack from exactly
# what `cmake --install` puts (see Install.cmake), below /usr. Its
# dependencies are read from the binaries by dpkg-shlibdeps; the module and
# the runtime are the package's own, in its private folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nodrix developers")
set(CPACK_PACKAGE_CONTACT "${NODRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# Debug information stays in the build tree; the package carries stripped files.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI-gated audio channel tool")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Nodrix passes stereo audio through one of eight channel modes (Normal,
Silence, Left Only, Right Only, Center Cancel, Swap Channels, Amp Mod,
Mono): one while no MIDI note is held and another while one is, with a
200-frame crossfade between them. With the default settings it is a
MIDI-triggered gate.
.
This package holds the plug-in module, an in-process soft-synth server,
and nodrix, the host that renders audio files through it, gated by the
notes of a Standard MIDI File, and shows what a host sees of it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NODRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${NODRIX_INSTALL_PKGLIBDIR})
# --plot FILE.png converts through rsvg-convert.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "librsvg2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

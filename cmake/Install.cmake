# What `cmake --install` puts where, under the usual folders:
#   bin/nodrix
#   lib/nodrix/PqDxi2Nodrix.so, lib/nodrix/libnodrixrt.so   (private: no other program links them)
#   lib/lv2/nodrix.lv2/                                      (when the LV2 bundle is built)
#   share/man/man1/nodrix.1.gz
#   share/bash-completion/completions/nodrix
#   share/doc/nodrix/README.md, copyright, changelog.gz
# Every binary finds the others by its own location ($ORIGIN), so the
# installed tree works wherever it is moved.
include(GNUInstallDirs)

# The private folder is lib/nodrix whatever the platform's library folder is
# called: it holds plug-in files, not libraries for the linker to find.
set(NODRIX_INSTALL_PKGLIBDIR "lib/nodrix" CACHE STRING "Where the module and the runtime go, below the prefix")
set(NODRIX_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle goes, below the prefix")
# Debian's folder for a package's documents is named after the package.
set(NODRIX_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/nodrix")
file(RELATIVE_PATH module_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${NODRIX_INSTALL_PKGLIBDIR}")

target_compile_definitions(hostplayer PRIVATE NODRIX_INSTALLED_MODULE_DIR="${module_from_bin}")
set_target_properties(nodrix PROPERTIES INSTALL_RPATH "$ORIGIN/${module_from_bin}")
set_target_properties(PqDxi2Nodrix PROPERTIES INSTALL_RPATH "$ORIGIN")

# Shared objects are read, not run: 0644 as Debian asks of libraries.
set(library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS nodrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS PqDxi2Nodrix nodrixrt
        LIBRARY DESTINATION ${NODRIX_INSTALL_PKGLIBDIR} PERMISSIONS ${library_permissions})

# The LV2 bundle, when its folder is part of the build: the lv2 folder
# publishes the finished bundle's path as NODRIX_LV2_BUNDLE.
# Its binaries are copied whole, so `--strip` (and the package) strips them
# here, as install(TARGETS) does its own.
if(TARGET nodrix_lv2 AND DEFINED NODRIX_LV2_BUNDLE)
  # Every file of it is read, not run (the linker leaves the shared objects
  # executable in the build tree).
  install(DIRECTORY ${NODRIX_LV2_BUNDLE} DESTINATION ${NODRIX_INSTALL_LV2DIR}
          FILE_PERMISSIONS ${library_permissions})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NODRIX_INSTALL_LV2DIR}/nodrix.lv2/*.so\")
      foreach(object IN LISTS objects)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${object}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

# The manual page and the changelog are installed compressed, as Debian
# wants them; gzip -n keeps the file's name and time out, so builds agree.
find_program(NODRIX_GZIP gzip REQUIRED)
set(dist ${CMAKE_SOURCE_DIR}/dist)
set(dist_out ${CMAKE_BINARY_DIR}/dist)
set(NODRIX_VERSION ${PROJECT_VERSION})
set(NODRIX_PACKAGE_MAINTAINER "Nodrix developers <devel@nodrix.example>" CACHE STRING
    "Who answers for the package: its Maintainer field and changelog")
set(NODRIX_MODULE_PATH "${NODRIX_INSTALL_PKGLIBDIR}/PqDxi2Nodrix.so")
configure_file(${dist}/nodrix.1.in ${dist_out}/nodrix.1 @ONLY)
configure_file(${dist}/changelog.in ${dist_out}/changelog @ONLY)
add_custom_command(OUTPUT ${dist_out}/nodrix.1.gz ${dist_out}/changelog.gz
  COMMAND ${NODRIX_GZIP} -9nkf nodrix.1 changelog
  DEPENDS ${dist_out}/nodrix.1 ${dist_out}/changelog
  WORKING_DIRECTORY ${dist_out}
  VERBATIM)
add_custom_target(nodrix_docs ALL DEPENDS ${dist_out}/nodrix.1.gz ${dist_out}/changelog.gz)

install(FILES ${dist_out}/nodrix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${dist}/nodrix.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME nodrix)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${dist}/copyright ${dist_out}/changelog.gz
        DESTINATION ${NODRIX_INSTALL_DOCDIR})

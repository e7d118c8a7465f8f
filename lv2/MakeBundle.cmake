# Copies the module and the runtime into the bundle and points the search
# path of those that have one at the bundle itself, so nothing outside the
# folder is needed (the runtime links system libraries only and has none).
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  set(target ${BUNDLE}/${name})
  file(COPY_FILE ${file} ${target})
  # RPATH_CHECK removes the copy unless it has no search path at all.
  file(RPATH_CHECK FILE ${target} RPATH "")
  if(NOT EXISTS ${target})
    file(COPY_FILE ${file} ${target})
    file(RPATH_SET FILE ${target} NEW_RPATH "$ORIGIN")
  endif()
endforeach()

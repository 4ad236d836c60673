# palvex_gzip(TARGET FILE...): gzipped copies FILE.gz in the current build
# folder, made by the build; the caller installs them. gzip -n -9: the best
# compression, with no name or time stamp inside, so the same file always
# gives the same bytes.
find_program(PALVEX_GZIP gzip REQUIRED)
function(palvex_gzip target)
  set(outputs "")
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME)
    get_filename_component(path ${source} ABSOLUTE)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${path} ${CMAKE_CURRENT_BINARY_DIR}/${name}
      COMMAND ${PALVEX_GZIP} -n -9 -f ${CMAKE_CURRENT_BINARY_DIR}/${name}
      DEPENDS ${path}
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

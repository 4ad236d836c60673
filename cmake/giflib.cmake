# giflib decodes palvex's GIFs in the tests and in the conversion fuzzer, as a
# real decoder would read them. It is looked for once, here; without it those
# checks are skipped, unless PALVEX_REQUIRE_GIFLIB (set under CI) makes its
# absence an error.
find_package(GIF)
if(GIF_FOUND)
  message(STATUS "giflib found: GIF output is judged by a real decoder")
elseif(PALVEX_REQUIRE_GIFLIB)
  message(FATAL_ERROR "giflib is required for the decoder-judged tests (apt-get install libgif-dev)")
else()
  message(STATUS "giflib not found: the decoder-judged tests will be skipped (apt-get install libgif-dev to enable them)")
endif()

# palvex_use_giflib(TARGET...): each TARGET links giflib and is compiled with
# HAVE_GIFLIB=1 when giflib was found, and is left alone when it was not.
function(palvex_use_giflib)
  if(NOT GIF_FOUND)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE GIF::GIF)
    target_compile_definitions(${target} PRIVATE HAVE_GIFLIB=1)
  endforeach()
endfunction()

# What goes beside the programs when they are installed (the licence, the
# change log, the frame sequence example), and the Debian package that CPack
# makes of the whole installation:
#   cmake --workflow --preset package   ->   build/package/palvex_VERSION_ARCH.deb
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME palvex)
set(CPACK_PACKAGE_VENDOR "the palvex developers")
set(CPACK_PACKAGE_CONTACT "palvex developers <palvex@example.org>")

# Debian's machine-readable copyright file, made from LICENSE so the two
# cannot drift apart: the licence's text after its title and copyright line,
# each line indented, empty lines written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not start with its title and copyright line")
endif()
set(palvex_copyright "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" palvex_license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " palvex_license_text " ${palvex_license_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The change log's newest entry must be this version's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^palvex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is not for version ${PROJECT_VERSION}")
endif()
palvex_gzip(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert true-color .RAW images to GIF; join partial .RAW files; shared palettes")
set(CPACK_PACKAGE_DESCRIPTION
    "palvex turns one .RAW scanline image into a GIF87a with at most N colors\n"
    "(median cut over a 32x32x32 color histogram, optional error diffusion),\n"
    "reading the image one scanline at a time so that memory stays flat\n"
    "however large it is. splice joins the partial .RAW files of one image,\n"
    "rendered in pieces by several jobs, into one. palcut computes one\n"
    "palette for many images from per-image statistics that add up, so that\n"
    "the frames of an animation share their colors. A makefile for frame\n"
    "sequences (make -j, GNU parallel) is in /usr/share/doc/palvex/examples.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies as dpkg-shlibdeps reads them off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# A stripped install also drops the compilers' .comment and .note sections,
# which nothing reads at run time.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program palvex splice palcut)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()
# Directories 0755 whatever the umask of the machine that builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/out/")
include(CPack)

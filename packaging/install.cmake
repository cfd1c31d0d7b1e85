# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in the build folder). Included last from the top-level
# CMakeLists.txt, so that every program target already exists here.
include(GNUInstallDirs)

set(QUIVET_PROGRAMS quivet)
if(TARGET quivet-bridge-sim)
  list(APPEND QUIVET_PROGRAMS quivet-bridge-sim)
endif()
if(TARGET quivet-mount)
  list(APPEND QUIVET_PROGRAMS quivet-mount)
endif()
install(TARGETS ${QUIVET_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, compressed as Debian expects them; man reads either form.
find_program(QUIVET_GZIP gzip REQUIRED)
set(QUIVET_MAN_PAGES)
foreach(program IN LISTS QUIVET_PROGRAMS)
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  set(packed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${QUIVET_GZIP} -9 -n -c ${page} > ${packed}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND QUIVET_MAN_PAGES ${packed})
endforeach()
add_custom_target(quivet_man_pages ALL DEPENDS ${QUIVET_MAN_PAGES})
install(FILES ${QUIVET_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a completion by the program's name.
foreach(program IN LISTS QUIVET_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/quivet.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()

# Documentation, and the udev rule as an example: its USB ids are the user's
# to fill in, so it is not installed where udev would read it.
file(GLOB QUIVET_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(doc README.md ARCHITECTURE.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    list(APPEND QUIVET_DOCS ${PROJECT_SOURCE_DIR}/${doc})
  endif()
endforeach()
install(FILES ${QUIVET_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-lx47-kvd.rules
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quivet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manage LX47 KVD memory cartridges and their FTV2 file system")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "quivet backs up, inspects and rewrites LX47 KVD memory cartridges (8 to 64 KiB)\n"
  "carrying the FTV2 file system, through the USB CDC serial bridge or an image\n"
  "file. Every change is copy-on-write and verified, and an interrupted change\n"
  "leaves the old state or the new one. quivet-mount shows a cartridge or image\n"
  "as a folder through FUSE, with the same promise. quivet-bridge-sim emulates\n"
  "the bridge on a pseudo-terminal.")
set(QUIVET_PACKAGE_CONTACT "quivet maintainers <quivet@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QUIVET_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# The library dependencies are read from the programs themselves; quivet-mount
# also needs fusermount3 to mount and unmount.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET quivet-mount)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fuse3")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

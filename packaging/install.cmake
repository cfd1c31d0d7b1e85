# What `cmake --install` puts where, and the Debian package made from it
# (`cpack -G DEB` in the build folder). Included last from the top-level
# CMakeLists.txt, so that every program target already exists here.
include(GNUInstallDirs)

set(QUIVET_PROGRAMS quivet)
foreach(program quivet-bridge-sim quivet-mount quivet-sync)
  if(TARGET ${program})
    list(APPEND QUIVET_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${QUIVET_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's, or `cmake --install --strip`) also drops
# the compilers' version notes, as Debian's own packages do.
foreach(program IN LISTS QUIVET_PROGRAMS)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()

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

# bash-completion loads a completion by the program's name. A program with
# a file of its own in completion/ gets that file; the others are completed
# by quivet's, which is installed once and linked under their names.
set(QUIVET_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program IN LISTS QUIVET_PROGRAMS)
  set(own ${PROJECT_SOURCE_DIR}/completion/${program}.bash)
  if(EXISTS ${own})
    install(FILES ${own} DESTINATION ${QUIVET_COMPLETIONS} RENAME ${program})
  else()
    install(CODE "file(CREATE_LINK quivet
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUIVET_COMPLETIONS}/${program}\" SYMBOLIC)")
  endif()
endforeach()

# zsh reads one file for all four programs from its vendor folder (its
# first line names them); fish reads one file per program, by its name.
install(FILES ${PROJECT_SOURCE_DIR}/completion/_quivet
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
foreach(program IN LISTS QUIVET_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endforeach()

# Who the package is from: its Maintainer, and the signature of its
# changelog. The default is an address under a domain that is never
# delegated, so nothing reaches a stranger.
set(QUIVET_PACKAGE_CONTACT "quivet developers <maintainers@quivet.invalid>"
    CACHE STRING "Maintainer of the Debian package, also named in its changelog")
# Build folders configured before hold the earlier default, whose host no
# mail can reach and which Debian's checks reject.
if(QUIVET_PACKAGE_CONTACT STREQUAL "quivet maintainers <quivet@localhost>")
  set_property(CACHE QUIVET_PACKAGE_CONTACT PROPERTY VALUE
               "quivet developers <maintainers@quivet.invalid>")
endif()

# The user's documentation, the licence and the changelog, and the udev
# rule as an example: its USB ids are the user's to fill in, so it is not
# installed where udev would read it. Developer documents stay in the source.
set(QUIVET_DOCS README.md docs/format.md docs/protocol.md docs/troubleshooting.md)
if(TARGET quivet-bridge-sim)
  list(APPEND QUIVET_DOCS docs/bridge-emulator.md)
endif()
find_program(QUIVET_AWK awk REQUIRED)
# The installed copies lie side by side, and the licence and the changelog
# go in under Debian's names: each copy's links are rewritten to those
# names, and its links to documents that are not installed become text.
set(QUIVET_DOC_NAMES LICENSE=copyright CHANGELOG.md=changelog.gz)
foreach(doc IN LISTS QUIVET_DOCS)
  get_filename_component(name ${doc} NAME)
  list(APPEND QUIVET_DOC_NAMES ${doc}=${name})
endforeach()
list(JOIN QUIVET_DOC_NAMES " " QUIVET_DOC_NAMES)
set(QUIVET_DOC_COPIES)
foreach(doc IN LISTS QUIVET_DOCS)
  get_filename_component(name ${doc} NAME)
  get_filename_component(folder ${doc} DIRECTORY)
  if(folder)
    string(APPEND folder /)
  endif()
  set(copy ${PROJECT_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${QUIVET_AWK} -v dir=${folder} -v installed=${QUIVET_DOC_NAMES}
            -f ${PROJECT_SOURCE_DIR}/packaging/doc_links.awk ${PROJECT_SOURCE_DIR}/${doc} > ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${doc} ${PROJECT_SOURCE_DIR}/packaging/doc_links.awk
    VERBATIM)
  list(APPEND QUIVET_DOC_COPIES ${copy})
endforeach()
set(QUIVET_DEBIAN_DOCS ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/copyright
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${QUIVET_AWK} -f ${PROJECT_SOURCE_DIR}/packaging/copyright.awk ${PROJECT_SOURCE_DIR}/LICENSE
          > ${PROJECT_BINARY_DIR}/debian/copyright
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright.awk
  VERBATIM)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${QUIVET_AWK} -v package=quivet -v version=${PROJECT_VERSION}
          -v maintainer=${QUIVET_PACKAGE_CONTACT}
          -f ${PROJECT_SOURCE_DIR}/packaging/changelog.awk ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          > ${PROJECT_BINARY_DIR}/debian/changelog
  COMMAND ${QUIVET_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/changelog.awk
  VERBATIM)
add_custom_target(quivet_debian_docs ALL DEPENDS ${QUIVET_DEBIAN_DOCS} ${QUIVET_DOC_COPIES})
install(FILES ${QUIVET_DOC_COPIES} ${QUIVET_DEBIAN_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-lx47-kvd.rules
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The user unit that mounts a bridge's cartridge while the bridge is plugged
# in. It names quivet-mount by its installed path, which is known only when
# the install runs (the package installs under /usr whatever the build was
# configured with), so it is written then. Debian keeps user units in
# /usr/lib/systemd/user, and under /usr/local systemd looks in
# /usr/local/lib/systemd/user.
if(TARGET quivet-mount)
  set(QUIVET_UNIT_IN "${PROJECT_SOURCE_DIR}/systemd/quivet-mount@.service.in")
  set(QUIVET_UNIT "${PROJECT_BINARY_DIR}/systemd/quivet-mount@.service")
  install(CODE "set(QUIVET_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${QUIVET_UNIT_IN}\" \"${QUIVET_UNIT}\" @ONLY)
    file(INSTALL \"${QUIVET_UNIT}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
endif()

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

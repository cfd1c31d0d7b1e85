# What `cmake --install` puts where. Included last from the top-level
# CMakeLists.txt, so that every program target already exists here. The
# Debian packages (debian/) are made from this install: debian/*.install
# share its files out between quivet and quivet-mount.
include(GNUInstallDirs)

set(QUIVET_PROGRAMS quivet)
foreach(program quivet-bridge-sim quivet-mount quivet-sync)
  if(TARGET ${program})
    list(APPEND QUIVET_PROGRAMS ${program})
  endif()
endforeach()
install(TARGETS ${QUIVET_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`) also drops the compilers'
# version notes, as Debian's own packages do.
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

# The user's documentation, and the udev rule as an example: its USB ids are
# the user's to fill in, so it is not installed where udev would read it.
# Developer documents stay in the source.
set(QUIVET_DOCS README.md docs/format.md docs/protocol.md docs/troubleshooting.md)
if(TARGET quivet-bridge-sim)
  list(APPEND QUIVET_DOCS docs/bridge-emulator.md)
endif()
find_program(QUIVET_AWK awk REQUIRED)
# The installed copies lie side by side, each compressed with gzip -9 (every
# one is larger than the 4 KiB Debian leaves uncompressed); the licence and
# the changelog go in under Debian's names, as debhelper installs them in the
# packages. Each copy's links are rewritten to those names, so that they
# still lead somewhere once compressed, and its links to documents that are
# not installed become text.
set(QUIVET_DOC_NAMES LICENSE=copyright CHANGELOG.md=changelog.gz)
foreach(doc IN LISTS QUIVET_DOCS)
  get_filename_component(name ${doc} NAME)
  list(APPEND QUIVET_DOC_NAMES ${doc}=${name}.gz)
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
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${QUIVET_AWK} -v dir=${folder} -v installed=${QUIVET_DOC_NAMES}
            -f ${PROJECT_SOURCE_DIR}/packaging/doc_links.awk ${PROJECT_SOURCE_DIR}/${doc} > ${copy}
    COMMAND ${QUIVET_GZIP} -9 -n -f ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${doc} ${PROJECT_SOURCE_DIR}/packaging/doc_links.awk
    VERBATIM)
  list(APPEND QUIVET_DOC_COPIES ${copy}.gz)
endforeach()
add_custom_target(quivet_docs ALL DEPENDS ${QUIVET_DOC_COPIES})
install(FILES ${QUIVET_DOC_COPIES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-lx47-kvd.rules
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# An install by hand gets the package's copyright file and changelog too.
if(QUIVET_INSTALL_COPYRIGHT)
  set(QUIVET_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${QUIVET_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${QUIVET_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/debian/changelog > ${QUIVET_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(quivet_changelog ALL DEPENDS ${QUIVET_CHANGELOG})
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${QUIVET_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The user unit that mounts a bridge's cartridge while the bridge is plugged
# in. It names quivet-mount by its installed path, which is known only when
# the install runs (the packages install under /usr whatever the build was
# configured with), so it is written then, into a folder the user's systemd
# reads: its packages' /usr/lib/systemd/user, /usr/local/lib/systemd/user,
# and under any other prefix PREFIX/share/systemd/user, which for
# ~/.local is the user's own ~/.local/share/systemd/user.
if(TARGET quivet-mount)
  set(QUIVET_UNIT_IN "${PROJECT_SOURCE_DIR}/systemd/quivet-mount@.service.in")
  set(QUIVET_UNIT "${PROJECT_BINARY_DIR}/systemd/quivet-mount@.service")
  install(CODE "set(QUIVET_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${QUIVET_UNIT_IN}\" \"${QUIVET_UNIT}\" @ONLY)
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/*$\")
      set(QUIVET_UNIT_DIR \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
    else()
      set(QUIVET_UNIT_DIR \"\${CMAKE_INSTALL_PREFIX}/share/systemd/user\")
    endif()
    file(INSTALL \"${QUIVET_UNIT}\" DESTINATION \"\${QUIVET_UNIT_DIR}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)")
endif()

# Tests of what a user installs: manual pages, shell completion, the Debian
# packages, the user unit, the udev rules and the documentation. Each is a
# shell script in packaging/, but for the run of the user unit, a test
# program of tests/service/.
set(QUIVET_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

foreach(program IN LISTS QUIVET_PROGRAMS)
  add_test(NAME man_page.${program}
           COMMAND bash ${QUIVET_PACKAGING}/check_man.sh
                   ${PROJECT_SOURCE_DIR}/man/${program}.1 $<TARGET_FILE:${program}>)
  set_tests_properties(man_page.${program} PROPERTIES LABELS packaging TIMEOUT 60)
endforeach()

set(QUIVET_SIM_FILE)
if(TARGET quivet-bridge-sim)
  set(QUIVET_SIM_FILE $<TARGET_FILE:quivet-bridge-sim>)
endif()
set(QUIVET_MOUNT_FILE)
if(TARGET quivet-mount)
  set(QUIVET_MOUNT_FILE $<TARGET_FILE:quivet-mount>)
endif()
add_test(NAME completion
         COMMAND bash ${QUIVET_PACKAGING}/check_completion.sh
                 ${PROJECT_SOURCE_DIR}/completion $<TARGET_FILE:quivet>
                 ${QUIVET_SIM_FILE} ${QUIVET_MOUNT_FILE} $<TARGET_FILE:quivet-sync>)

# One version: CMake's, the newest of CHANGELOG.md, debian/changelog (made
# from it), the manual pages' and the programs' own; and debian/copyright
# made from LICENSE.
set(QUIVET_PROGRAM_FILES)
foreach(program IN LISTS QUIVET_PROGRAMS)
  list(APPEND QUIVET_PROGRAM_FILES $<TARGET_FILE:${program}>)
endforeach()
add_test(NAME debian_sources
         COMMAND bash ${QUIVET_PACKAGING}/check_debian_sources.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_VERSION} ${QUIVET_PROGRAM_FILES})

# The Debian packages, made from the source tree as it stands (not from this
# build folder), so once, in the build with quivet-mount and without the
# sanitizers: built by the first test, in a copy of the tree in the build
# folder, and checked by the others: their fields and contents, quivet
# installed on a machine without FUSE, lintian on every artefact, the
# hardening of every program, and quivet-mount's user unit as installed:
# systemd's checker on it, and its own command lines run over the bridge
# emulator.
if(TARGET quivet-mount AND NOT QUIVET_SANITIZE)
  set(QUIVET_DEB_DIR ${PROJECT_BINARY_DIR}/debian-packages)
  add_test(NAME debian_package.build
           COMMAND bash ${QUIVET_PACKAGING}/build_debs.sh ${PROJECT_SOURCE_DIR} ${QUIVET_DEB_DIR})
  set_tests_properties(debian_package.build PROPERTIES FIXTURES_SETUP quivet_deb)
  add_test(NAME debian_package.contents
           COMMAND bash ${QUIVET_PACKAGING}/check_package.sh ${QUIVET_DEB_DIR} ${QUIVET_PROGRAMS})
  add_test(NAME debian_package.lintian
           COMMAND bash ${QUIVET_PACKAGING}/check_lintian.sh ${QUIVET_DEB_DIR})
  add_test(NAME debian_package.hardening
           COMMAND bash ${QUIVET_PACKAGING}/check_hardening.sh ${QUIVET_DEB_DIR})
  add_test(NAME debian_package.unit
           COMMAND bash ${QUIVET_PACKAGING}/check_unit.sh ${QUIVET_DEB_DIR})
  add_test(NAME debian_package.mount_service COMMAND quivet_service_tests)
  set_tests_properties(debian_package.mount_service PROPERTIES
                       ENVIRONMENT QUIVET_PACKAGE_ROOT=${QUIVET_DEB_DIR}/root)
  set(QUIVET_DEB_CHECKS debian_package.contents debian_package.lintian debian_package.hardening
      debian_package.unit debian_package.mount_service)
  set_tests_properties(${QUIVET_DEB_CHECKS} PROPERTIES FIXTURES_REQUIRED quivet_deb)
  set_tests_properties(debian_package.build ${QUIVET_DEB_CHECKS}
                       PROPERTIES LABELS "packaging;debian" TIMEOUT 600)
endif()

# An install by hand puts the user unit where the user's systemd looks.
if(TARGET quivet-mount)
  add_test(NAME hand_install COMMAND bash ${QUIVET_PACKAGING}/check_install.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(hand_install PROPERTIES LABELS packaging TIMEOUT 120)
endif()

add_test(NAME docs
         COMMAND bash ${QUIVET_PACKAGING}/check_docs.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:quivet>)

# The udev rules example: every line, and the names udev gives sample devices.
add_test(NAME udev_rules
         COMMAND bash ${QUIVET_PACKAGING}/check_udev.sh ${PROJECT_SOURCE_DIR}/udev/60-lx47-kvd.rules)

set_tests_properties(completion debian_sources docs udev_rules
                     PROPERTIES LABELS packaging TIMEOUT 120)

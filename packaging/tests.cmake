# Tests of what a user installs: manual pages, shell completion, the Debian
# package and the documentation. Each is a shell script in packaging/.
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
                 ${PROJECT_SOURCE_DIR}/completion/quivet.bash $<TARGET_FILE:quivet>
                 ${QUIVET_SIM_FILE} ${QUIVET_MOUNT_FILE})

add_test(NAME debian_package
         COMMAND bash ${QUIVET_PACKAGING}/check_package.sh ${PROJECT_BINARY_DIR} ${QUIVET_PROGRAMS})

add_test(NAME docs
         COMMAND bash ${QUIVET_PACKAGING}/check_docs.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:quivet>)

set_tests_properties(completion debian_package docs
                     PROPERTIES LABELS packaging TIMEOUT 120)

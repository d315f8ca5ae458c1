# quib_discover_cases(<target>)
# After each build of <target>, asks it for its case list and registers every
# case as a CTest test of its own, "<target>.<case>", run as
# "<target> --exact <case>", with a label ("tool" or "library") and a
# timeout; an ignored case runs and is reported skipped, as the runner reports
# it. So `ctest -R trampoline` and `ctest -L tool` work and IDEs that read
# CTest see every case. Before the first build there are no such tests yet,
# and `ctest -N` says so without an error.
set(QUIB_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuibDiscoverScript.cmake)

function(quib_discover_cases target)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:${target}>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DOUT=${ctest_file}" "-DPREFIX=${target}" "-DFIXTURE=${QUIB_TEST_FIXTURE}" -P ${QUIB_DISCOVER_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases_include.cmake")
  file(WRITE "${include_file}" "if(EXISTS [=[${ctest_file}]=])\n  include([=[${ctest_file}]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

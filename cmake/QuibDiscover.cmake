# quib_discover_cases(<target>)
# After each build of <target>, asks it for its case list and registers every
# case as a CTest test of its own, "<target>.<case>", run as
# "<target> --exact <case>"; ignored cases are registered disabled. So
# `ctest -R trampoline` works and IDEs that read CTest see every case.
set(QUIB_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuibDiscoverScript.cmake)

function(quib_discover_cases target)
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:${target}>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DOUT=${ctest_file}" "-DPREFIX=${target}" -P ${QUIB_DISCOVER_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()

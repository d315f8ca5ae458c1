# quib_add_test_shards(<name> <target> <shards> [EXCLUDE <pattern>])
# Registers the GoogleTest program <target> as <shards> CTest tests,
# "<name>.shard-<i>-of-<shards>", each running its share of the tests (every
# <shards>-th one, GoogleTest's own sharding), less those that the GoogleTest
# filter <pattern> names. Most of our tests wait on child
# processes, time limits and pipes rather than compute, so CTest runs the
# shards side by side (the test presets' jobs) and the whole program takes
# about as long as its longest test rather than the sum of all. A failed
# shard's output names the failed tests; run one alone with the program:
#   build/linux/bin/unit_tests --gtest_filter='Suite.Name'
function(quib_add_test_shards name target shards)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "EXCLUDE" "")
  set(filter "")
  if(arg_EXCLUDE)
    set(filter ";GTEST_FILTER=-${arg_EXCLUDE}")
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test "${name}.shard-${number}-of-${shards}")
    add_test(NAME ${test} COMMAND ${target})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}${filter}")
    if(QUIB_TEST_FIXTURE)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${QUIB_TEST_FIXTURE})
    endif()
  endforeach()
endfunction()

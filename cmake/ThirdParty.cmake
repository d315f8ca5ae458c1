# The headers of nlohmann-json and {fmt} come from Debian's packages. The
# cross build must not see /usr/include as a whole, so their directories are
# staged into the build tree and both builds include them from there.
set(QUIB_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${QUIB_THIRD_PARTY_INCLUDE})
foreach(dir nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install nlohmann-json3-dev and libfmt-dev")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${QUIB_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(quib_third_party INTERFACE)
target_include_directories(quib_third_party SYSTEM INTERFACE ${QUIB_THIRD_PARTY_INCLUDE})

# {fmt}'s compiled part is built once per build, by fmt_library.cpp, and
# linked statically, rather than in every file that formats. Not Debian's
# libfmt.so: the release archives would then need {fmt} installed on the
# user's machine, the programs linked with their own C++ runtime would load
# the shared one again through it, and the sanitizers would not see the
# memory that {fmt} reads and writes on our behalf. Built here, it has the
# build's compiler and flags: MinGW for Windows, sanitizers, fuzzer coverage.
add_library(quib_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
target_include_directories(quib_fmt SYSTEM PUBLIC ${QUIB_THIRD_PARTY_INCLUDE})
target_link_libraries(quib_fmt PRIVATE quib_options)
target_link_libraries(quib_third_party INTERFACE quib_fmt)

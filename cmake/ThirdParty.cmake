# Header-only libraries come from Debian's packages. The cross build must not
# see /usr/include as a whole, so their directories are staged into the build
# tree and both builds include them from there.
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
target_compile_definitions(quib_third_party INTERFACE FMT_HEADER_ONLY)

# Compile options shared by every target of the project.
add_library(quib_options INTERFACE)
target_compile_options(quib_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                              -Wno-sign-conversion
                                              -Wno-missing-field-initializers)
if(QUIB_WERROR)
  target_compile_options(quib_options INTERFACE -Werror)
endif()
# GCC 12 at -O3 (the optimised benchmark build) sees overlapping copies in
# std::string's own inlined code, even in assigning a one-letter literal
# (GCC bug 105329): that one warning is off there, for GCC 12 alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quib_options INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()

# Source positions in failure reports are relative to the project root,
# whether a source's path reaches the compiler whole or, through ccache,
# relative to the build directory.
file(RELATIVE_PATH QUIB_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" QUIB_SOURCE_FROM_BUILD "${QUIB_SOURCE_FROM_BUILD}")
target_compile_options(quib_options INTERFACE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/="
                                              "-ffile-prefix-map=${QUIB_SOURCE_FROM_BUILD}/=")
# Generators that compile in each target's own build directory (Unix
# Makefiles) show ccache's relative paths from there: that directory's way up
# to the project root, and its way up to / followed by the root's own path.
string(REGEX REPLACE "^/" "" QUIB_SOURCE_BELOW_ROOT "${CMAKE_SOURCE_DIR}")
set(QUIB_TARGET_DIR "$<TARGET_PROPERTY:BINARY_DIR>")
target_compile_options(
  quib_options
  INTERFACE "-ffile-prefix-map=$<PATH:RELATIVE_PATH,${CMAKE_SOURCE_DIR},${QUIB_TARGET_DIR}>/="
            "-ffile-prefix-map=$<PATH:RELATIVE_PATH,/,${QUIB_TARGET_DIR}>/${QUIB_SOURCE_BELOW_ROOT}/=")

if(WIN32)
  # Unicode Windows API, Windows 10 declarations, a static runtime so the
  # executables start under Wine without extra DLLs.
  target_compile_definitions(quib_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                    _WIN32_WINNT=0x0A00)
  target_link_options(quib_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

if(QUIB_SANITIZE)
  target_compile_options(quib_options INTERFACE -fsanitize=${QUIB_SANITIZE} -fno-omit-frame-pointer
                                                -fno-sanitize-recover=all)
  target_link_options(quib_options INTERFACE -fsanitize=${QUIB_SANITIZE})
endif()

# The programs that the suite starts over and over (the stand-in tool and the
# recorder) are linked statically: resolving a shared runtime's symbols was
# half of what starting them cost, and loading the C library a tenth of the
# rest. (Sanitizer builds keep theirs shared.)
add_library(quib_child_options INTERFACE)
if(NOT WIN32 AND NOT QUIB_SANITIZE)
  target_link_options(quib_child_options INTERFACE -static)
endif()

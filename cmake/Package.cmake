# Release archives, made by cpack from a build: the suite, its recorder and
# the stand-in quib, with the README, its pages (under docs/) and the licence,
# in one directory named after the archive. The binaries are stripped: what
# remains names no path of the build machine, and the suite finds its
# programs beside itself.
install(TARGETS handoff_integration quib quib_recorder RUNTIME DESTINATION .)
# The README for whoever unpacked the archive, not the source tree's.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(quib_package_system windows)
else()
  set(CPACK_GENERATOR TGZ)
  set(quib_package_system linux)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" quib_package_processor)

set(CPACK_PACKAGE_NAME handoff_integration)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "handoff_integration-${PROJECT_VERSION}-${quib_package_system}-${quib_package_processor}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_THREADS 1)
include(CPack)

# The release archive of one build: zebornadump-VERSION-SYSTEM.zip for
# Windows, .tar.gz for Linux, made by CPack from what this build installs,
# with a short text for the customer. ZEB_PACKAGE_SYSTEM names the system
# ("win64", "linux-x86_64"); a build without it makes no archive.
#
# The archive's bytes depend only on its files: every entry is dated
# SOURCE_DATE_EPOCH, with a fixed owner and mode, in sorted order.
if(NOT ZEB_PACKAGE_SYSTEM)
  return()
endif()

set(ZEB_PACKAGE_TEXT ${CMAKE_CURRENT_BINARY_DIR}/generated/README.txt)
if(ZEB_PACKAGE_SYSTEM STREQUAL "win64")
  configure_file(resources/README-windows.txt.in ${ZEB_PACKAGE_TEXT} @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS zebornadump RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  # The program and its udev rule install themselves.
  configure_file(resources/README-linux.txt.in ${ZEB_PACKAGE_TEXT} @ONLY NEWLINE_STYLE LF)
  set(CPACK_GENERATOR TGZ)
endif()
# The text belongs to the archive alone: `cmake --install` leaves it out, so
# that it never lands in the prefix's own folder.
install(FILES ${ZEB_PACKAGE_TEXT} DESTINATION . COMPONENT package_text EXCLUDE_FROM_ALL)
set(CPACK_COMPONENTS_ALL Unspecified package_text)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_normalise.cmake)
set(CPACK_ZEB_PYTHON ${Python3_EXECUTABLE})
set(CPACK_ZEB_NORMALISE_ARCHIVE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/normalise_archive.py)
set(CPACK_ZEB_SOURCE_DATE_EPOCH ${ZEB_SOURCE_DATE_EPOCH})

set(CPACK_PACKAGE_NAME zebornadump)
set(CPACK_PACKAGE_VENDOR ZEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME ${ZEB_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_FILE_NAME zebornadump-${PROJECT_VERSION}-${ZEB_PACKAGE_SYSTEM})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_VERBATIM_VARIABLES YES)
include(CPack)

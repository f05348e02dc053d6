# Makes or removes the folder of windows.unit_append_only, where files can be
# made but not removed or renamed (chattr +a):
#
#   cmake -DFOLDER=PATH -DACTION=make|remove -P append_only_folder.cmake
#
# Where chattr +a is not possible (not root, or a file system without inode
# flags) the folder is an ordinary one, and the test skips itself.
if(EXISTS "${FOLDER}")
  execute_process(COMMAND chattr -a "${FOLDER}" OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE "${FOLDER}")
endif()
if(ACTION STREQUAL "make")
  file(MAKE_DIRECTORY "${FOLDER}")
  execute_process(COMMAND chattr +a "${FOLDER}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(STATUS "chattr +a is not possible on ${FOLDER}: the test will skip")
  endif()
endif()

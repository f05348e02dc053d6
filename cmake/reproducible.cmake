# Two builds of one commit give the same bytes, wherever and whenever they run.
#
# ZEB_SOURCE_DATE_EPOCH, the time that stands for the build's: the
# environment's SOURCE_DATE_EPOCH when set, else the date of the last commit.
# Outside a git checkout of this tree it is the time of configuring, and the
# build is then dated like any other but not reproducible.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ZEB_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(zeb_git_top "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE zeb_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  file(REAL_PATH "${CMAKE_SOURCE_DIR}" zeb_source_real)
  if(zeb_git_top AND zeb_git_top STREQUAL zeb_source_real)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE ZEB_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A new commit configures afresh, so that the date follows it.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE zeb_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(EXISTS "${zeb_git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zeb_git_dir}/logs/HEAD")
    endif()
  endif()
  if(NOT ZEB_SOURCE_DATE_EPOCH)
    string(TIMESTAMP ZEB_SOURCE_DATE_EPOCH "%s" UTC)
    message(STATUS "Not a git checkout and no SOURCE_DATE_EPOCH: the build is dated today "
                   "and is not reproducible")
  endif()
endif()
if(NOT ZEB_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${ZEB_SOURCE_DATE_EPOCH}'")
endif()

# The banner's build date, "Mmm dd yyyy" in UTC with the day padded by a
# blank, as the compiler's __DATE__ would show it.
set(zeb_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${ZEB_SOURCE_DATE_EPOCH}")
string(TIMESTAMP ZEB_BUILD_DATE "%b %d %Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${zeb_saved_epoch}")
string(REGEX REPLACE "^([A-Z][a-z][a-z]) 0" "\\1  " ZEB_BUILD_DATE "${ZEB_BUILD_DATE}")

# No build folder or source folder in what the compiler writes. The build
# folder may lie inside the source folder, so it comes last and wins.
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
if(WIN32)
  # No link time in the PE header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Static archives without time stamps, owners or modes.
foreach(zeb_lang C CXX)
  set(CMAKE_${zeb_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${zeb_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${zeb_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

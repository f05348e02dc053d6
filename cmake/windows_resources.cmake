# The program resources of zebornadump.exe: the application icon, the
# application manifest and the version information, compiled with windres
# and linked into the .exe. The icon is drawn at build time by
# resources/make_icon.py; the resource script and the manifest carry the
# project's version.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZEB_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(ZEB_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(ZEB_ICON ${ZEB_GENERATED_DIR}/zebornadump.ico)
configure_file(${ZEB_RESOURCE_DIR}/zebornadump.rc.in ${ZEB_GENERATED_DIR}/zebornadump.rc @ONLY)
configure_file(${ZEB_RESOURCE_DIR}/zebornadump.manifest.in ${ZEB_GENERATED_DIR}/zebornadump.manifest @ONLY)

add_custom_command(
  OUTPUT ${ZEB_ICON}
  COMMAND Python3::Interpreter ${ZEB_RESOURCE_DIR}/make_icon.py ${ZEB_ICON}
  DEPENDS ${ZEB_RESOURCE_DIR}/make_icon.py
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(zeb_icon DEPENDS ${ZEB_ICON})

set_source_files_properties(${ZEB_GENERATED_DIR}/zebornadump.rc PROPERTIES
  OBJECT_DEPENDS "${ZEB_ICON};${ZEB_GENERATED_DIR}/zebornadump.manifest"
  INCLUDE_DIRECTORIES "${ZEB_GENERATED_DIR}")
target_sources(zebornadump PRIVATE ${ZEB_GENERATED_DIR}/zebornadump.rc)
add_dependencies(zebornadump zeb_icon)

# Authenticode signature, when a certificate is configured. The settings name
# files kept outside the repository; the password is read from its file by
# osslsigncode itself and never appears on a command line.
set(ZEB_SIGN_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file with the code-signing certificate and key; empty: zebornadump.exe stays unsigned")
set(ZEB_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the PKCS#12 file's password")
set(ZEB_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server; empty: no time stamp")
if(ZEB_SIGN_PKCS12)
  if(NOT ZEB_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "ZEB_SIGN_PKCS12 is set: ZEB_SIGN_PASSWORD_FILE must name its password file")
  endif()
  add_custom_command(TARGET zebornadump POST_BUILD
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sign-exe.sh
            ${ZEB_SIGN_PKCS12} ${ZEB_SIGN_PASSWORD_FILE} "${ZEB_SIGN_TIMESTAMP_URL}"
            $<TARGET_FILE:zebornadump>
    COMMENT "Signing zebornadump.exe"
    VERBATIM)
endif()

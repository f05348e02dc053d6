# The program resources of zebornadump.exe: the application icon and the
# application manifest, compiled with windres and linked into the .exe.
# The icon is drawn at build time by resources/make_icon.py.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZEB_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(ZEB_ICON ${CMAKE_CURRENT_BINARY_DIR}/generated/zebornadump.ico)

add_custom_command(
  OUTPUT ${ZEB_ICON}
  COMMAND Python3::Interpreter ${ZEB_RESOURCE_DIR}/make_icon.py ${ZEB_ICON}
  DEPENDS ${ZEB_RESOURCE_DIR}/make_icon.py
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(zeb_icon DEPENDS ${ZEB_ICON})

set_source_files_properties(${ZEB_RESOURCE_DIR}/zebornadump.rc PROPERTIES
  OBJECT_DEPENDS "${ZEB_ICON};${ZEB_RESOURCE_DIR}/zebornadump.manifest"
  INCLUDE_DIRECTORIES "${ZEB_RESOURCE_DIR};${CMAKE_CURRENT_BINARY_DIR}/generated")
target_sources(zebornadump PRIVATE ${ZEB_RESOURCE_DIR}/zebornadump.rc)
add_dependencies(zebornadump zeb_icon)

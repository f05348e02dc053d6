# Run by cpack after it made the archives (CPACK_POST_BUILD_SCRIPTS): CPack
# keeps the owner of the staged files and the order of the folder listing.
foreach(zeb_archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_ZEB_PYTHON} ${CPACK_ZEB_NORMALISE_ARCHIVE} ${CPACK_ZEB_SOURCE_DATE_EPOCH} ${zeb_archive}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The native Linux program: one static binary, and the udev rule that lets
# the user open the ZEB ORNA's hidraw node. `cmake --install` puts the
# binary into bin/ and the rule into lib/udev/rules.d/ under the prefix
# (udev reads /usr/local/lib/udev/rules.d too).
target_link_options(zebornadump PRIVATE -static)

# udev compares ATTRS{idVendor} with the sysfs text: four lower-case digits.
math(EXPR ZEB_UDEV_VENDOR "${ZEB_VENDOR_ID}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" ZEB_UDEV_VENDOR "${ZEB_UDEV_VENDOR}")
string(TOLOWER "000${ZEB_UDEV_VENDOR}" ZEB_UDEV_VENDOR)
string(LENGTH "${ZEB_UDEV_VENDOR}" ZEB_UDEV_LENGTH)
math(EXPR ZEB_UDEV_START "${ZEB_UDEV_LENGTH} - 4")
string(SUBSTRING "${ZEB_UDEV_VENDOR}" ${ZEB_UDEV_START} 4 ZEB_UDEV_VENDOR)
configure_file(config/70-zeb-orna.rules.in generated/70-zeb-orna.rules @ONLY)

install(TARGETS zebornadump RUNTIME DESTINATION bin)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/70-zeb-orna.rules
        DESTINATION lib/udev/rules.d)

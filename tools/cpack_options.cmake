# Read by cpack when it makes the package (CPACK_PROJECT_CONFIG_FILE).
# Gives every file in the package the date of the latest changelog entry,
# so that the same sources make the same package, unless the caller set
# SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_LINEMERGE_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LINEMERGE_SOURCE_DATE_EPOCH}")
endif()

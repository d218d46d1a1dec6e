# Read by CPack: the package's entry times, and those of the archives in it,
# are the changelog's date (CPack takes them from SOURCE_DATE_EPOCH).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_ZELK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZELK_SOURCE_DATE_EPOCH})
endif()

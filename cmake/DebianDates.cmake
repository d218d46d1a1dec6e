# Read by CPack: the package's entry times, and those of the archives in it,
# are the changelog's date (CPack takes them from SOURCE_DATE_EPOCH).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZELK_SOURCE_DATE_EPOCH})
endif()

# Compile and link as a Debian package is built: the flags of dpkg-buildflags
# with every hardening feature (fortified functions, stack protector, full
# RELRO, immediate binding, PIE). Included before any target is defined.
option(ZELK_DPKG_BUILDFLAGS "Build with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(ZELK_DPKG_BUILDFLAGS)
  find_program(ZELK_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${ZELK_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()

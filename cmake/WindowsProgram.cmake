# zelk_windows_program(TARGET DESCRIPTION): what every Windows program of the
# project gets: wmain (the arguments as UTF-16) and its resources, the
# manifest (long full names where the system allows them, no elevation) and
# the version information, both with the project's version.
function(zelk_windows_program target description)
  set(ZELK_NAME ${target})
  set(ZELK_EXE ${target}.exe)
  set(ZELK_DESCRIPTION "${description}")
  set(ZELK_MANIFEST ${CMAKE_BINARY_DIR}/zelk.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/src/run/zelk.manifest.in ${ZELK_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/run/zelk.rc.in ${CMAKE_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/${target}.rc)
  target_link_options(${target} PRIVATE -municode)
endfunction()

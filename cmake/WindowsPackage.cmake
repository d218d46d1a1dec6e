# The Windows release: `cpack --preset windows` makes
# zelk-VERSION-win64.zip of the programs, the README, the licence and the
# Windows examples. Text files get CR LF line ends, so that every editor on
# Windows shows their lines; the pictures are copied as they are.
install(TARGETS zelk zelkw RUNTIME DESTINATION .)

set(ZELK_WINDOWS_TEXT ${CMAKE_BINARY_DIR}/windows-text)

# zelk_windows_text(SOURCE DESTINATION NAME): SOURCE installed as
# DESTINATION/NAME with CR LF line ends.
function(zelk_windows_text source destination name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(made ${ZELK_WINDOWS_TEXT}/${destination}/${name})
  file(WRITE ${made} "${text}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${made} DESTINATION ${destination})
endfunction()

zelk_windows_text(${CMAKE_SOURCE_DIR}/README.md . README.txt)
zelk_windows_text(${CMAKE_SOURCE_DIR}/LICENSE . LICENSE.txt)

set(ZELK_WINDOWS_EXAMPLES ${CMAKE_SOURCE_DIR}/examples/windows)
file(GLOB_RECURSE ZELK_WINDOWS_EXAMPLE_FILES CONFIGURE_DEPENDS
  RELATIVE ${ZELK_WINDOWS_EXAMPLES} ${ZELK_WINDOWS_EXAMPLES}/*)
foreach(file ${ZELK_WINDOWS_EXAMPLE_FILES})
  get_filename_component(folder ${file} DIRECTORY)
  get_filename_component(name ${file} NAME)
  set(destination examples)
  if(folder)
    set(destination examples/${folder})
  endif()
  if(name MATCHES "\\.(txt|cfg|xml|ps1)$")
    zelk_windows_text(${ZELK_WINDOWS_EXAMPLES}/${file} ${destination} ${name})
  else()
    install(FILES ${ZELK_WINDOWS_EXAMPLES}/${file} DESTINATION ${destination})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VENDOR "The ZELK developers")
set(CPACK_PACKAGE_FILE_NAME zelk-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
# The programs without their debugging information.
set(CPACK_STRIP_FILES ON)
include(CPack)

# What `cmake --install` puts where, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS zelk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ZELK_MAN_PAGE ${CMAKE_BINARY_DIR}/zelk.1.gz)
add_custom_command(OUTPUT ${ZELK_MAN_PAGE}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/man/zelk.1 > ${ZELK_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/man/zelk.1
  COMMENT "Compressing the manual page")
set(ZELK_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${ZELK_CHANGELOG}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${ZELK_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package's change log")
set(ZELK_README ${CMAKE_BINARY_DIR}/README.md.gz)
add_custom_command(OUTPUT ${ZELK_README}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/README.md > ${ZELK_README}
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md
  COMMENT "Compressing the README")
add_custom_target(docs ALL DEPENDS ${ZELK_MAN_PAGE} ${ZELK_CHANGELOG} ${ZELK_README})
install(FILES ${ZELK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in the machine-readable form Debian reads, made from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE ZELK_LICENSE)
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" ZELK_LICENSE "${ZELK_LICENSE}")
string(REGEX REPLACE "\n+$" "" ZELK_LICENSE "${ZELK_LICENSE}")
string(REPLACE "\n\n" "\n.\n" ZELK_LICENSE "${ZELK_LICENSE}")
string(REPLACE "\n" "\n " ZELK_LICENSE " ${ZELK_LICENSE}")
set(ZELK_CONTACT "The ZELK developers <noreply@zelk.example.org>")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zelk
Upstream-Contact: ${ZELK_CONTACT}

Files: *
Copyright: 2026 The ZELK developers
License: Expat

License: Expat
${ZELK_LICENSE}
")

set(ZELK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelk)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${ZELK_CHANGELOG} ${ZELK_README}
  DESTINATION ${ZELK_DOC_DIR})
# The Windows examples go into the Windows .zip (cmake/WindowsPackage.cmake).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${ZELK_DOC_DIR}/examples
  PATTERN demo.sh EXCLUDE PATTERN windows EXCLUDE)
# systemd looks for units in <prefix>/lib/systemd/user and .../system,
# whatever the libraries' directory is.
install(FILES ${CMAKE_SOURCE_DIR}/examples/systemd/zelk.service
              ${CMAKE_SOURCE_DIR}/examples/systemd/zelk.timer
  DESTINATION lib/systemd/user)
install(FILES ${CMAKE_SOURCE_DIR}/examples/systemd/zelk-system.service
              ${CMAKE_SOURCE_DIR}/examples/systemd/zelk-system.timer
  DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME zelk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelk.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME zelk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelk.zsh-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions RENAME _zelk)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zelk.fish-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d RENAME zelk.fish)

# The units and examples call /usr/bin/zelk, where the package puts it; an
# install under another prefix (also `cmake --install build --prefix DIR`)
# makes them call the program it installed.
set(ZELK_CALLERS
  lib/systemd/user/zelk.service
  lib/systemd/system/zelk-system.service
  ${ZELK_DOC_DIR}/examples/crontab
  ${ZELK_DOC_DIR}/examples/systemd/zelk.service
  ${ZELK_DOC_DIR}/examples/systemd/zelk-system.service)
install(CODE "
  foreach(caller ${ZELK_CALLERS})
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${caller}\")
    file(READ \"\${file}\" text)
    string(REPLACE /usr/bin/zelk \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelk\" new \"\${text}\")
    if(NOT new STREQUAL text)
      file(WRITE \"\${file}\" \"\${new}\")
    endif()
  endforeach()")

# The package's version is the one of packaging/changelog's first entry, whose
# upstream part must be the project's version.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog ZELK_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ZELK_CHANGELOG_TOP MATCHES "^zelk \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: no version in \"${ZELK_CHANGELOG_TOP}\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_PACKAGE_NAME zelk)
set(CPACK_PACKAGE_VENDOR "The ZELK developers")
set(CPACK_PACKAGE_CONTACT "${ZELK_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rotate files: copy a randomly picked source over each target")
set(CPACK_PACKAGE_DESCRIPTION [[
Every run of zelk reads a configuration file of target blocks. For each
block it copies one randomly picked source file over the target, byte for
byte and with the source's times, or the file of an override whose window
of dates and times holds, and it logs each action as a time-stamped line.

Run from cron, a systemd timer or a login script, it rotates a wallpaper,
a message of the day, a mail signature or a splash screen. zelk --check
tells what a run would do and warns about lines that mean nothing.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped the way Debian strips: no symbols, no compiler notes.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianStrip.cmake)
# The same commit gives the same bytes: every time in the package is the one
# of the changelog's first entry, unless the builder sets SOURCE_DATE_EPOCH.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog ZELK_CHANGELOG_DATE
  REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- [^>]*>  " "" ZELK_CHANGELOG_DATE "${ZELK_CHANGELOG_DATE}")
execute_process(COMMAND date -u -d "${ZELK_CHANGELOG_DATE}" +%s
  OUTPUT_VARIABLE CPACK_ZELK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/DebianDates.cmake)
include(CPack)

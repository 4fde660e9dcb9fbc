# Installs the manual page and describes the Debian package that
# `cpack -G DEB` makes from the installed files.
include(GNUInstallDirs)

# Debian ships manual pages compressed; gzip -n keeps the archive reproducible.
find_program(TAMSK_GZIP gzip)
set(tamsk_man_page ${CMAKE_CURRENT_SOURCE_DIR}/man/tamsk.1)
if(TAMSK_GZIP)
  set(tamsk_man_gz ${CMAKE_CURRENT_BINARY_DIR}/man/tamsk.1.gz)
  add_custom_command(
    OUTPUT ${tamsk_man_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${TAMSK_GZIP} -9 -n -c ${tamsk_man_page} > ${tamsk_man_gz}
    DEPENDS ${tamsk_man_page}
    VERBATIM)
  add_custom_target(tamsk_man ALL DEPENDS ${tamsk_man_gz})
  install(FILES ${tamsk_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${tamsk_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME tamsk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tamsk developers")
set(CPACK_PACKAGE_CONTACT "Tamsk maintainers <maintainers@tamsk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair duplicate numbers in the Velmor address book")
set(CPACK_PACKAGE_DESCRIPTION
  "Tamsk scans the dBASE III tables of the Velmor communications program's\n"
  "address book (address.dbf, group.dbf) for rows that share a number, and on\n"
  "request gives the duplicates fresh numbers, stores the next free number in\n"
  "config.dbf and deletes the stale compound index files. It finds the tables\n"
  "in the current directory or in DATA, whatever the case of their names, as a\n"
  "DOS emulator shows them.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

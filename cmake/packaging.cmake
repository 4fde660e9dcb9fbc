# Installs the manual page and the licence, describes the Debian package that
# `cpack -G DEB` makes from the installed files, and writes the uninstall
# script of the build directory. Included last, after every install rule.
include(GNUInstallDirs)

# Debian ships manual pages and changelogs compressed; gzip -n keeps the
# archive reproducible. Sets OUTPUT_VAR to the file to install: the
# compressed one, or SOURCE itself where there is no gzip.
find_program(TAMSK_GZIP gzip)
function(tamsk_compressed target source output output_var)
  if(NOT TAMSK_GZIP)
    set(${output_var} ${source} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(directory ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${TAMSK_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set(${output_var} ${output} PARENT_SCOPE)
endfunction()

tamsk_compressed(tamsk_man ${PROJECT_SOURCE_DIR}/man/tamsk.1
  ${PROJECT_BINARY_DIR}/man/tamsk.1.gz tamsk_man_file)
install(FILES ${tamsk_man_file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence goes with every install, as the copyright file of the package.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# At the end of every install: CPack's into its staging directory adds the
# Debian changelog, any other records its files for the uninstall script
# (cmake/install_finish.cmake).
tamsk_compressed(tamsk_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz tamsk_changelog_file)
install(CODE "
  set(tamsk_debian_changelog \"${tamsk_changelog_file}\")
  set(tamsk_doc_dir \"${CMAKE_INSTALL_DOCDIR}\")
  set(tamsk_installed_list \"${PROJECT_BINARY_DIR}/installed_files.txt\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_finish.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in
  ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)

set(CPACK_PACKAGE_NAME tamsk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tamsk developers")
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
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

# Installs the manual page and the licence, describes the packages that
# cpack makes from the installed files (the Debian package, `cpack -G DEB`;
# the RPM package, `cpack -G RPM`; the Linux release archive of the static
# program, `cpack -G TGZ`), and writes the uninstall script of the build
# directory. Included last, after every install rule.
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

# At the end of every install: CPack's into its staging directory adds what
# only its kind of package has (the Debian changelog and lintian's
# overrides; the RPM's licence in share/licenses), any other records its
# files for the uninstall script (cmake/install_finish.cmake).
tamsk_compressed(tamsk_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz tamsk_changelog_file)
install(CODE "
  set(tamsk_debian_changelog \"${tamsk_changelog_file}\")
  set(tamsk_lintian_overrides \"${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides\")
  set(tamsk_doc_dir \"${CMAKE_INSTALL_DOCDIR}\")
  set(tamsk_installed_list \"${PROJECT_BINARY_DIR}/installed_files.txt\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_finish.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in
  ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)

# The Linux release archive (component `archive`, which no plain install
# and neither package installs): the static program, its manual page, the
# licence and a read-me, at the top of tamsk-VERSION-linux-ARCH/.
if(TARGET tamsk_static)
  install(TARGETS tamsk_static RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/man/tamsk.1 ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
          COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/readme_linux.txt DESTINATION . RENAME README
          COMPONENT archive EXCLUDE_FROM_ALL)
endif()
if(TAMSK_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAMSK_DEBIAN_ARCHITECTURE})
endif()
string(TOLOWER "linux-${TAMSK_ARCHIVE_MACHINE}" tamsk_archive_system)
set(CPACK_TAMSK_ARCHIVE_FILE_NAME tamsk-${PROJECT_VERSION}-${tamsk_archive_system})
set(CPACK_TAMSK_ARCHIVE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};archive;/")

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
set(CPACK_PACKAGE_LICENSE MIT)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# tamsk-1.0-1.x86_64.rpm, as rpm users name a package.
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "Repair duplicate numbers in the Velmor address book")
set(CPACK_RPM_PACKAGE_GROUP Applications/Databases)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/cmake/rpm/changelog)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/tamsk/LICENSE")
# Directories that the system owns stay out of the package's list, and so do
# /usr/lib/.build-id links, which would clash with other packages'.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man /usr/share/man/man1)
# The Packager tag, from the same contact as the Debian package's maintainer.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)

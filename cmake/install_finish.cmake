# The last step of every install from a build directory. CPack's install into
# its staging directory (marked by cmake/cpack_project_config.cmake) adds the
# Debian changelog. Any other install adds the files it put in place, DESTDIR
# included, to the build directory's list for uninstall.cmake: the usual
# install_manifest.txt holds no DESTDIR, and every CPack run overwrites it
# with the package's /usr paths.
# REQUIRES: tamsk_debian_changelog, tamsk_doc_dir and tamsk_installed_list set
# by the install rule before this one.
if(DEFINED ENV{TAMSK_PACKAGE_STAGING})
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${tamsk_doc_dir}" TYPE FILE
       FILES "${tamsk_debian_changelog}")
  return()
endif()

set(tamsk_installed)
if(EXISTS "${tamsk_installed_list}")
  file(STRINGS "${tamsk_installed_list}" tamsk_installed)
endif()
foreach(tamsk_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  list(APPEND tamsk_installed "$ENV{DESTDIR}${tamsk_file}")
endforeach()
list(REMOVE_DUPLICATES tamsk_installed)
list(JOIN tamsk_installed "\n" tamsk_text)
file(WRITE "${tamsk_installed_list}" "${tamsk_text}\n")

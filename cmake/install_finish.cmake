# The last step of every install from a build directory. CPack's install into
# its staging directory (marked with its generator by
# cmake/cpack_project_config.cmake) adds what that kind of package alone
# has: the Debian package its changelog and lintian's overrides; the RPM its
# licence where rpm keeps licences, in place of Debian's copyright file. Any
# other install adds the files it put in place, DESTDIR included, to the
# build directory's list for uninstall.cmake: the usual install_manifest.txt
# holds no DESTDIR, and every CPack run overwrites it with the package's
# /usr paths.
# REQUIRES: tamsk_debian_changelog, tamsk_lintian_overrides, tamsk_doc_dir and
# tamsk_installed_list set by the install rule before this one.
if(DEFINED ENV{TAMSK_PACKAGE_STAGING})
  set(tamsk_stage "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  if("$ENV{TAMSK_PACKAGE_STAGING}" STREQUAL "DEB")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${tamsk_doc_dir}" TYPE FILE
         FILES "${tamsk_debian_changelog}")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/lintian/overrides" TYPE FILE
         FILES "${tamsk_lintian_overrides}" RENAME tamsk)
  elseif("$ENV{TAMSK_PACKAGE_STAGING}" STREQUAL "RPM")
    file(MAKE_DIRECTORY "${tamsk_stage}/share/licenses/tamsk")
    file(RENAME "${tamsk_stage}/${tamsk_doc_dir}/copyright" "${tamsk_stage}/share/licenses/tamsk/LICENSE")
    file(REMOVE_RECURSE "${tamsk_stage}/${tamsk_doc_dir}")
  endif()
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

# Read by cpack for each generator before it installs the project into its
# staging directory. Marks that install with the generator, so that
# cmake/install_finish.cmake tells it apart from one made with
# `cmake --install` and adds what only that kind of package has. The
# archive (TGZ) installs the component `archive` alone: the static program
# and its files at the archive's top.
set(ENV{TAMSK_PACKAGE_STAGING} "${CPACK_GENERATOR}")
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_TAMSK_ARCHIVE_PROJECTS}")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_TAMSK_ARCHIVE_FILE_NAME}")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
# A cross build's Debian package: dpkg-shlibdeps looks for the program's
# libraries where that machine's run-time packages put them
# (/usr/lib/TRIPLET, from libstdc++6:ARCH and what it depends on).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()

# GoogleTest for a cross build, which cannot use the host's libraries: built
# here from the sources that Debian's libgtest-dev installs, never
# downloaded. Defines GTest::gtest and GTest::gtest_main and sets GTest_FOUND
# as find_package(GTest) does, so that the test switch reads the same.
set(TAMSK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest's sources, for a cross build (libgtest-dev installs them here)")
if(EXISTS ${TAMSK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TAMSK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Built for mingw without pthreads (its own CMake says so); whoever
  # includes its headers must see the same, or the classes differ.
  if(WIN32)
    target_compile_definitions(gtest INTERFACE GTEST_HAS_PTHREAD=0)
  endif()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(GTest_FOUND TRUE)
else()
  set(GTest_FOUND FALSE)
endif()

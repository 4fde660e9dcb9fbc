# The Windows archive that `cpack -G ZIP` makes: tamsk-1.0-win64.zip (or
# tamsk-1.0-win32.zip from a 32-bit build) with
# tamsk.exe, the Windows read-me (README.txt, plain ASCII), the manual as
# UTF-8 text with a byte-order mark and without hyphenation (tamsk.txt, made
# from man/tamsk.1 with groff) and the licence (LICENSE.txt), all with CR LF
# line breaks, for Notepad.
install(TARGETS tamsk RUNTIME DESTINATION .)

find_program(TAMSK_GROFF groff)
set(tamsk_dos_text ${PROJECT_SOURCE_DIR}/cmake/dos_text.cmake)
set(tamsk_licence_text ${PROJECT_BINARY_DIR}/package/LICENSE.txt)
add_custom_command(
  OUTPUT ${tamsk_licence_text}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE -DOUTPUT=${tamsk_licence_text} -P ${tamsk_dos_text}
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${tamsk_dos_text}
  VERBATIM)
set(tamsk_readme_text ${PROJECT_BINARY_DIR}/package/README.txt)
add_custom_command(
  OUTPUT ${tamsk_readme_text}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/readme_windows.txt -DOUTPUT=${tamsk_readme_text} -P ${tamsk_dos_text}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/readme_windows.txt ${tamsk_dos_text}
  VERBATIM)
set(tamsk_package_files ${tamsk_readme_text} ${tamsk_licence_text})
if(TAMSK_GROFF)
  set(tamsk_manual_text ${PROJECT_BINARY_DIR}/package/tamsk.txt)
  # UTF-8 text without bold, underline, overstrike or hyphenated words.
  add_custom_command(
    OUTPUT ${tamsk_manual_text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
    COMMAND ${TAMSK_GROFF} -man -Tutf8 -P-cbou -rHY=0 ${PROJECT_SOURCE_DIR}/man/tamsk.1 > ${tamsk_manual_text}.unix
    COMMAND ${CMAKE_COMMAND} -DINPUT=${tamsk_manual_text}.unix -DOUTPUT=${tamsk_manual_text} -DBOM=ON -P ${tamsk_dos_text}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/tamsk.1 ${tamsk_dos_text}
    VERBATIM)
  list(APPEND tamsk_package_files ${tamsk_manual_text})
else()
  message(WARNING "groff not found: the Windows archive carries no manual (apt-get install groff-base)")
endif()
add_custom_target(tamsk_package_files ALL DEPENDS ${tamsk_package_files})
install(FILES ${tamsk_package_files} DESTINATION .)

set(CPACK_PACKAGE_NAME tamsk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tamsk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair duplicate numbers in the Velmor address book")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_PACKAGE_FILE_NAME tamsk-${PROJECT_VERSION}-win32)
else()
  set(CPACK_PACKAGE_FILE_NAME tamsk-${PROJECT_VERSION}-win64)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
include(CPack)

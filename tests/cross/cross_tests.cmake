# The runs of a cross build's program beside the x86-64 Linux build's on
# copies of the same directories (cross_run_test.py), for the ARM builds
# (tests/CMakeLists.txt) and the Windows ones (windows/CMakeLists.txt):
# cross_run_files and cross_run_answered, and the large table
# (cross_run_large): in every run of a 32-bit build, where its offsets and
# counts are at stake, and of a 64-bit one only with TAMSK_LONG_TESTS (label
# long). It needs some 4.5 GB in the temporary directory. PROGRAM is what the runs start; the
# arguments after it are passed on (--wine WINE for a Windows build).
# TAMSK_LINUX_TAMSK names the x86-64 build's tamsk, and the generator of the
# benchmark kit is looked for beside it (bench/generate_velmor).
set(TAMSK_LINUX_TAMSK "" CACHE FILEPATH
  "The x86-64 Linux build's tamsk, whose output and files a cross build's runs are compared with")
find_program(TAMSK_PYTHON3 NAMES python3)

function(tamsk_cross_run_tests program environment)
  get_filename_component(linux_build "${TAMSK_LINUX_TAMSK}" DIRECTORY)
  set(modes files answered)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 OR TAMSK_LONG_TESTS)
    list(APPEND modes large)
  endif()
  set(tests)
  foreach(mode ${modes})
    if(TAMSK_PYTHON3)
      add_test(NAME cross_run_${mode}
        COMMAND ${TAMSK_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cross_run_test.py ${mode} --program ${program}
                --linux-tamsk "${TAMSK_LINUX_TAMSK}" --generator "${linux_build}/bench/generate_velmor"
                --source ${PROJECT_SOURCE_DIR} ${ARGN})
    else()
      add_test(NAME cross_run_${mode} COMMAND sh -c "echo 'SKIP: python3 is not installed'; exit 77")
    endif()
    list(APPEND tests cross_run_${mode})
  endforeach()
  set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS cross
                       ENVIRONMENT "${environment}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set_tests_properties(cross_run_large PROPERTIES TIMEOUT 3600 RUN_SERIAL ON)
  elseif(TAMSK_LONG_TESTS)
    set_tests_properties(cross_run_large PROPERTIES LABELS long TIMEOUT 7200 RUN_SERIAL ON)
  endif()
endfunction()

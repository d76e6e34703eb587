# The Python module's tests: pytest over python/tests against the package in the build tree, and
# an install of the package into a scratch prefix that a fresh interpreter imports.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest, numpy, pandas, matplotlib"
                RESULT_VARIABLE python_test_modules_missing OUTPUT_QUIET ERROR_QUIET)
if(python_test_modules_missing)
  message(FATAL_ERROR
    "The Python tests need pytest, numpy, pandas and matplotlib for ${Python3_EXECUTABLE}: "
    "install python3-pytest python3-numpy python3-pandas python3-matplotlib (Debian), or "
    "configure with -DTAVU_BUILD_PYTHON=OFF.")
endif()

set(python_test_environment
    PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR}
    PYTHONDONTWRITEBYTECODE=1
    MPLBACKEND=Agg
    TAVU_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    TAVU_BUILD_DIR=${PROJECT_BINARY_DIR})

# An AddressSanitizer build of the extension needs the sanitizer's runtime loaded before
# everything else in the process; the interpreter is not instrumented, so its runtime is preloaded,
# together with the C++ runtime, whose exception functions the sanitizer wraps at start-up (the
# interpreter itself does not load it). Leak checking stays off: the interpreter keeps its objects
# alive until exit by design.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(asan_runtime_names libasan.so)
  else()
    set(asan_runtime_names libclang_rt.asan.so libclang_rt.asan-x86_64.so)
  endif()
  foreach(name IN LISTS asan_runtime_names)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${asan_runtime}" AND EXISTS "${asan_runtime}")
      break()
    endif()
  endforeach()
  if(NOT IS_ABSOLUTE "${asan_runtime}" OR NOT EXISTS "${asan_runtime}")
    message(FATAL_ERROR "The Python tests of a sanitizer build preload the AddressSanitizer "
                        "runtime, but ${CMAKE_CXX_COMPILER} does not know where it is.")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${cxx_runtime}" AND EXISTS "${cxx_runtime}")
    file(REAL_PATH "${cxx_runtime}" cxx_runtime)
    string(APPEND asan_runtime ":${cxx_runtime}")
  endif()
  message(STATUS "Python tests preload ${asan_runtime}")
  set(python_preload LD_PRELOAD=${asan_runtime} ASAN_OPTIONS=detect_leaks=0)
endif()

# pytest's exit status 5 (no test collected) fails the test like any other non-zero status.
add_test(NAME python_tests
         COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider -r s
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set_tests_properties(python_tests PROPERTIES ENVIRONMENT
                     "${python_test_environment};${python_preload}")

add_test(NAME python_install
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                 -DPACKAGE_DIR=${TAVU_PYTHON_INSTALL_DIR}
                 -DPYTHON=${Python3_EXECUTABLE}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_and_import.cmake)
set_tests_properties(python_install PROPERTIES ENVIRONMENT
                     "PYTHONDONTWRITEBYTECODE=1;${python_preload}")

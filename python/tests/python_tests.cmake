# The Python module's tests: pytest over python/tests against the package in the build tree, and
# an install of the package into a scratch prefix that a fresh interpreter imports.
execute_process(COMMAND ${Python3_EXECUTABLE} -c
                        "import pytest, numpy, pandas, matplotlib, dask, distributed"
                RESULT_VARIABLE python_test_modules_missing OUTPUT_QUIET ERROR_QUIET)
if(python_test_modules_missing)
  message(FATAL_ERROR
    "The Python tests need pytest, numpy, pandas, matplotlib and Dask for ${Python3_EXECUTABLE}: "
    "install python3-pytest python3-numpy python3-pandas python3-matplotlib python3-dask "
    "python3-distributed (Debian), or configure with -DTAVU_BUILD_PYTHON=OFF.")
endif()

set(python_test_environment
    PYTHONPATH=${CMAKE_CURRENT_BINARY_DIR}
    PYTHONDONTWRITEBYTECODE=1
    MPLBACKEND=Agg
    TAVU_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    TAVU_BUILD_DIR=${PROJECT_BINARY_DIR})

# A sanitizer build of the extension needs the sanitizer's runtime loaded before everything else
# in the process; the interpreter is not instrumented, so the runtime is preloaded, together with
# the C++ runtime, whose functions the sanitizer wraps at start-up (the interpreter itself does not
# load it). The extension does not link a runtime of its own: its sanitizer calls bind to the
# preloaded one. Leak checking stays off: the interpreter keeps its objects alive until exit by
# design. ThreadSanitizer stops at its first report, so that a report fails the test. It sees the
# interpreter's lock hand-offs through the pthread calls it intercepts, so it needs no suppressions.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(sanitizer asan)
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
  set(sanitizer tsan)
endif()
if(sanitizer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(sanitizer_runtime_names lib${sanitizer}.so)
  else()
    set(sanitizer_runtime_names libclang_rt.${sanitizer}.so libclang_rt.${sanitizer}-x86_64.so)
  endif()
  foreach(name IN LISTS sanitizer_runtime_names)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${sanitizer_runtime}" AND EXISTS "${sanitizer_runtime}")
      break()
    endif()
  endforeach()
  if(NOT IS_ABSOLUTE "${sanitizer_runtime}" OR NOT EXISTS "${sanitizer_runtime}")
    message(FATAL_ERROR "The Python tests of a sanitizer build preload the sanitizer's runtime "
                        "(${sanitizer_runtime_names}), but ${CMAKE_CXX_COMPILER} does not know "
                        "where it is.")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${cxx_runtime}" AND EXISTS "${cxx_runtime}")
    file(REAL_PATH "${cxx_runtime}" cxx_runtime)
    string(APPEND sanitizer_runtime ":${cxx_runtime}")
  endif()
  message(STATUS "Python tests preload ${sanitizer_runtime}")
  if(sanitizer STREQUAL "asan")
    set(sanitizer_options detect_leaks=0)
  else()
    set(sanitizer_options halt_on_error=1:second_deadlock_stack=1)
  endif()
  # Clang's runtime looks for its symbolizer under one fixed versioned name only; the compiler
  # knows where the one it would use is, so reports name functions and lines rather than addresses.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=llvm-symbolizer
                  OUTPUT_VARIABLE symbolizer OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${symbolizer}" AND EXISTS "${symbolizer}")
    string(APPEND sanitizer_options ":external_symbolizer_path=${symbolizer}")
  endif()
  string(TOUPPER ${sanitizer} sanitizer_upper)
  set(python_preload LD_PRELOAD=${sanitizer_runtime} "${sanitizer_upper}_OPTIONS=${sanitizer_options}")
endif()

# pytest's exit status 5 (no test collected) fails the test like any other non-zero status. A
# sanitizer writes its report straight to the process's standard error and stops the process, so
# pytest captures only Python's own streams (--capture=sys): with its default capture of the file
# descriptors the report would go to a scratch file that nobody prints. The threads test runs on
# its own, labelled with the tests about threads, so that a ThreadSanitizer build runs it
# (ctest -L concurrency).
add_test(NAME python_tests
         COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider --capture=sys -r s
                 --ignore=${CMAKE_CURRENT_SOURCE_DIR}/tests/test_threads.py
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_test(NAME python_threads
         COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider --capture=sys -r s
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_threads.py)
set_tests_properties(python_tests python_threads PROPERTIES ENVIRONMENT
                     "${python_test_environment};${python_preload}")
set_tests_properties(python_threads PROPERTIES LABELS concurrency)
# A hang (a cluster test waiting on a worker) fails the test instead of holding the run.
set_tests_properties(python_tests PROPERTIES TIMEOUT 900)

add_test(NAME python_install
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                 -DPACKAGE_DIR=${TAVU_PYTHON_INSTALL_DIR}
                 -DPYTHON=${Python3_EXECUTABLE}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_and_import.cmake)
set_tests_properties(python_install PROPERTIES ENVIRONMENT
                     "PYTHONDONTWRITEBYTECODE=1;${python_preload}")

# pip install of the package from a copy of the repository into a virtual environment, offline,
# then an import from it. It builds the extension from scratch: minutes, so one of the large tests
# (TAVU_LARGE_TESTS, set by the release preset).
if(TAVU_LARGE_TESTS)
  add_test(NAME python_pip_install
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/pip_install.py
                   ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/pip-install-test)
  set_tests_properties(python_pip_install PROPERTIES LABELS large TIMEOUT 3600
                       ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()

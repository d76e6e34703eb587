# Script mode: see CMakeLists.txt beside this file.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result}):\n${output}")
  endif()
  message(STATUS "${step}: ok")
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

run(install "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
run(configure "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
run(build "${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run(consumer "${WORK_DIR}/build/consumer")
if(NOT last_output MATCHES "duration 10\nread 1 tile, duration 10")
  message(FATAL_ERROR "consumer printed an unexpected result:\n${last_output}")
endif()

# The README's C++ example, built with the README's CMake lines against the installed package and
# run on the example profile.
set(readme_dir "${WORK_DIR}/readme")
file(MAKE_DIRECTORY "${readme_dir}")
foreach(block cpp cmake)
  execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/tests/readme/readme_snippets.py"
                          "${SOURCE_DIR}/README.md" block ${block} 0
                  OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the README has no ${block} block")
  endif()
  if(block STREQUAL "cpp")
    file(WRITE "${readme_dir}/main.cpp" "${text}")
  else()
    file(WRITE "${readme_dir}/CMakeLists.txt"
         "cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES CXX)\n${text}")
  endif()
endforeach()
run(readme_configure "${CMAKE_COMMAND}" -S "${readme_dir}" -B "${readme_dir}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
run(readme_build "${CMAKE_COMMAND}" --build "${readme_dir}/build")
execute_process(COMMAND "${readme_dir}/build/app" "${SOURCE_DIR}/examples/profiles/example.json"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "busy cycles")
  message(FATAL_ERROR "the README's example failed (${result}):\n${output}")
endif()
message(STATUS "readme example: ok\n${output}")

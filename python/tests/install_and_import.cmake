# Script mode: installs the python component into a scratch prefix and imports the package from
# there with a fresh interpreter (see python_tests.cmake).
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                        --component python
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed (${result}):\n${output}")
endif()
set(check [=[
import pathlib, sys, tavu_profile
location = pathlib.Path(tavu_profile.__file__).resolve()
assert location.is_relative_to(pathlib.Path(sys.argv[1]).resolve()), location
profile = tavu_profile.generate(tiles=2, steps=10)
print("matched", profile.query().matched_sample_count)
]=])
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${prefix}/${PACKAGE_DIR}"
                        "${PYTHON}" -c "${check}" "${prefix}"
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "matched [1-9]")
  message(FATAL_ERROR "importing the installed package failed (${result}):\n${output}")
endif()
message(STATUS "installed package imports: ${output}")

# tavu_find_dependency(NAME DEBIAN_PACKAGE [find_package arguments...])
#
# find_package(NAME ...) that, when NAME is missing, stops the configure step with one message
# naming the Debian package that provides it, instead of CMake's generic search report. A macro,
# so that NAME's variables and imported targets land in the caller's scope as with find_package.
macro(tavu_find_dependency tavu_dependency_name tavu_dependency_package)
  find_package(${tavu_dependency_name} ${ARGN} QUIET)
  if(NOT ${tavu_dependency_name}_FOUND)
    message(FATAL_ERROR
      "${tavu_dependency_name} was not found. On Debian, install it with\n"
      "  sudo apt-get install ${tavu_dependency_package}\n"
      "or let tools/install-deps.sh install everything a build needs "
      "(tools/install-deps.sh tool for tavu-prof alone, tools/install-deps.sh test for the tests).")
  endif()
endmacro()

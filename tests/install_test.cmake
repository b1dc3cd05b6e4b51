# Installs the build tree into a fresh prefix and runs the installed programs.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAMS=a;b -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with status ${status}")
endif()
foreach(program ${PROGRAMS})
  if(NOT EXISTS ${PREFIX}/share/man/man1/${program}.1.gz)
    message(FATAL_ERROR "manual page ${program}.1.gz was not installed")
  endif()
endforeach()
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${PREFIX}/bin/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "installed ${program} --version: status ${status}, output '${version}'")
  endif()
endforeach()
# The installed converter does its job on the example picture.
file(MAKE_DIRECTORY ${PREFIX}/work)
execute_process(COMMAND ${BUILD_DIR}/examples/make_example_picture ${PREFIX}/work/example.tga
                RESULT_VARIABLE status)
execute_process(COMMAND ${PREFIX}/bin/picsound example 4
                WORKING_DIRECTORY ${PREFIX}/work RESULT_VARIABLE status OUTPUT_QUIET)
file(SIZE ${PREFIX}/work/example.wav size)
if(NOT status EQUAL 0 OR NOT size EQUAL 451628)
  message(FATAL_ERROR "installed picsound: status ${status}, sound of ${size} bytes")
endif()
file(REMOVE_RECURSE ${PREFIX})

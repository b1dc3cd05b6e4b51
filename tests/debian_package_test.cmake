# Builds the Debian package, unpacks it into a fresh folder and runs the
# programs it installs.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DDPKG_DEB=... -P debian_package_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${WORK_DIR}/package
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB packages ${WORK_DIR}/package/*.deb)
list(LENGTH packages count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB failed (status ${status}):\n${log}")
endif()
execute_process(COMMAND ${DPKG_DEB} -x ${packages} ${WORK_DIR}/root RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
foreach(program picsound anipack aniunpack)
  if(NOT EXISTS ${WORK_DIR}/root/usr/share/man/man1/${program}.1)
    message(FATAL_ERROR "the package lacks the manual page ${program}.1")
  endif()
  execute_process(COMMAND ${WORK_DIR}/root/usr/bin/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} ")
    message(FATAL_ERROR "packaged ${program} --version: status ${status}, output '${version}'")
  endif()
endforeach()
# The dependencies come from the linked libraries (dpkg-shlibdeps).
execute_process(COMMAND ${DPKG_DEB} -f ${packages} Depends OUTPUT_VARIABLE depends)
foreach(library libspng libgif)
  if(NOT depends MATCHES "(^|[ ,])${library}[0-9]+ ")
    message(FATAL_ERROR "the package does not depend on ${library}: '${depends}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

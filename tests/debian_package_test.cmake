# Builds the Debian package, checks it with lintian where lintian is
# installed (any error or warning fails), unpacks it into a fresh folder and
# runs the programs it installs; its Depends must name the libraries linked.
# Usage: cmake -DBUILD_DIR=... -DWORK_DIR=... -DDPKG_DEB=... [-DLINTIAN=...]
#              -DPROGRAMS=a;b -DDOC_DIR=share/doc/NAME -P debian_package_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
                        -B ${WORK_DIR}/package
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB packages ${WORK_DIR}/package/*.deb)
list(LENGTH packages count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB failed (status ${status}):\n${log}")
endif()

if(LINTIAN)
  # The status says whether lintian ran and found nothing at warning level or
  # above; the tag lines say it again, in case a lintian counts differently.
  execute_process(COMMAND ${LINTIAN} --fail-on error,warning ${packages}
                  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" complaints "${report}")
  if(complaints OR status EQUAL 1)
    message(FATAL_ERROR "lintian finds errors or warnings in the package:\n${report}")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "lintian did not run (status ${status}):\n${report}")
  endif()
  message(STATUS "lintian: no error or warning\n${report}")
endif()

# The Depends come from the libraries the programs link; each must be there.
execute_process(COMMAND ${DPKG_DEB} -f ${packages} Depends OUTPUT_VARIABLE depends
                RESULT_VARIABLE status)
foreach(library libspng libgif libmpfr libjpeg62-turbo libwebp libwebpdemux libsndfile)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "(^|, )${library}[0-9]*( |,|$)")
    message(FATAL_ERROR "the package's Depends lack ${library}: ${depends}")
  endif()
endforeach()

execute_process(COMMAND ${DPKG_DEB} -x ${packages} ${WORK_DIR}/root RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
foreach(file copyright changelog.gz)
  if(NOT EXISTS ${WORK_DIR}/root/usr/${DOC_DIR}/${file})
    message(FATAL_ERROR "the package lacks /usr/${DOC_DIR}/${file}")
  endif()
endforeach()
foreach(program ${PROGRAMS})
  if(NOT EXISTS ${WORK_DIR}/root/usr/share/man/man1/${program}.1.gz)
    message(FATAL_ERROR "the package lacks the manual page ${program}.1.gz")
  endif()
  execute_process(COMMAND ${WORK_DIR}/root/usr/bin/${program} --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} ")
    message(FATAL_ERROR "packaged ${program} --version: status ${status}, output '${version}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

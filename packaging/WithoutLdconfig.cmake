# Run by CPack after it made the package (CPACK_POST_BUILD_SCRIPTS). Its DEB generator adds a
# postinst and a postrm that run ldconfig for any library below /usr/lib, /usr/lib/jvo too; the
# loader does not search that folder (the product opens its libraries by path), so ldconfig has
# nothing to do there and neither a call nor the ldconfig trigger belongs in the package. The
# package is packed again without those two scripts (a script that does more stays).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  set(removed FALSE)
  foreach(script postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(READ "${file}" text)
    # What is left besides ldconfig, the shell's first line and the argument test.
    string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]" ""
           rest "${text}")
    if(rest STREQUAL "")
      file(REMOVE "${file}")
      set(removed TRUE)
    endif()
  endforeach()
  if(removed)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR "dpkg-deb -b ${tree} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

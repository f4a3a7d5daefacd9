# label_tests.cmake - read by ctest: ktx_label_tests(<file> <labels>) sets
# the labels of every test that a discovered-tests file of
# gtest_discover_tests adds.
function(ktx_label_tests file labels)
  if(NOT EXISTS "${file}")
    return()
  endif()
  file(STRINGS "${file}" adds REGEX "^add_test\\(")
  foreach(line IN LISTS adds)
    string(REGEX REPLACE "^add_test\\( *\\[=\\[([^]]*)\\]=\\].*" "\\1" name "${line}")
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
    # BSD lpd names a control file it receives by the job number and the
    # peer's host name, which is "localhost" for every test on loopback:
    # two of these tests printing at once with the same job number would
    # collide in the queue (lpd refuses the second), so they run one at a
    # time.
    if(name MATCHES "^LpdControlFile\\.")
      set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK lpd-ktxfile)
    endif()
  endforeach()
endfunction()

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
  endforeach()
endfunction()

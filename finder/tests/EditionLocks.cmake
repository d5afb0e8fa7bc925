# Run by ctest after the discovery of finder_find_tests' cases.
if(finder_find_tests_TESTS)
  set_tests_properties(${finder_find_tests_TESTS} PROPERTIES RESOURCE_LOCK "msi;vexlo_app_editions")
endif()

# Run by ctest after the discovery of finder_find_tests' cases. Remove may schedule deletions at the
# restart: its cases hold the lock of that list too.
if(finder_find_tests_TESTS)
  set_tests_properties(${finder_find_tests_TESTS} PROPERTIES RESOURCE_LOCK "msi;vexlo_app_editions;vexlo_restart_list")
endif()

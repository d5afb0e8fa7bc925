# Test executables run under Wine through the cross-compiling emulator; each build folder has
# its own Wine prefix, so parallel builds never share machine state.
include(GoogleTest)

set(VEXLO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix used by this build's tests")
configure_file(${CMAKE_CURRENT_LIST_DIR}/winerun.in ${CMAKE_BINARY_DIR}/winerun @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/winerun)

# vexlo_add_gtest(<name> SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [SUITE_LOCK <suite> <lock>...]
#                 [LABELS ...] [TIMEOUT s] [RUN_SERIAL])
# Tests that show windows take the lock "desktop": Wine keeps one foreground window for all its
# processes, so a window shown by one test takes the focus from another's (and closes its open
# drop-down list, as it would for a user).
# RESOURCE_LOCK applies to every case of the program; SUITE_LOCK adds its locks to the cases of one
# test suite only (where the program's other cases need not wait for them).
# Builds a console test program with GoogleTest's main and registers its cases with ctest.
function(vexlo_add_gtest name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;SUITE_LOCK;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/ThreadStartsBeforeExit.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  vexlo_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RUN_SERIAL)  # changes a setting that every program of the prefix reads
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
  # The discovery hands its properties on as one flat list, which keeps only the first of several
  # locks; a script that ctest reads after the discovered tests sets the whole list on each.
  if(T_RESOURCE_LOCK OR T_SUITE_LOCK)
    set(locks ${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake)
    set(script "foreach(test IN LISTS ${name}_TESTS)\n  set(locks \"${T_RESOURCE_LOCK}\")\n")
    if(T_SUITE_LOCK)
      list(POP_FRONT T_SUITE_LOCK suite)
      string(APPEND script "  string(FIND \"\${test}\" \"${suite}.\" at)\n"
        "  if(at EQUAL 0)\n    list(APPEND locks ${T_SUITE_LOCK})\n  endif()\n")
    endif()
    string(APPEND script "  if(locks)\n    set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK \"\${locks}\")\n  endif()\n"
      "endforeach()\n")
    file(WRITE ${locks} "${script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks})
  endif()
endfunction()

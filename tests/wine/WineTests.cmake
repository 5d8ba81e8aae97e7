# The Windows build's tests, run under wine (CROSSCOMPILING_EMULATOR). Each test
# program is one CTest test: starting wine per test case would cost more than the
# cases themselves. The "wine" fixture starts one persistent wineserver for them all.
set(wine_env ${PROJECT_SOURCE_DIR}/cmake/wine_env.sh)
add_test(NAME wine_start COMMAND ${wine_env} ${ZN417_WINE_DIR} start)
add_test(NAME wine_stop COMMAND ${wine_env} ${ZN417_WINE_DIR} stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# zn417_wine_suite(NAME DIR [EXCLUDE file...] LIBS lib...): one Windows test program
# of the .cpp files in DIR.
function(zn417_wine_suite name dir)
  cmake_parse_arguments(arg "" "" "EXCLUDE;LIBS" ${ARGN})
  zn417_platform_sources(sources ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  foreach(excluded ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        zn417_warnings)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

zn417_wine_suite(unit_store unit/store LIBS zn417_store)
zn417_wine_suite(unit_sim unit/sim EXCLUDE pty_endpoint_test.cpp LIBS zn417_sim)
zn417_wine_suite(unit_serial_win32 wine/unit LIBS zn417_device)

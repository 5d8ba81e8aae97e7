# The Windows build's tests, run under wine (CROSSCOMPILING_EMULATOR). Each test
# program is one CTest test: starting wine per test case would cost more than the
# cases themselves. The "wine" fixture starts one persistent wineserver for them all.
set(wine_env ${PROJECT_SOURCE_DIR}/cmake/wine_env.sh)
add_test(NAME wine_start COMMAND ${wine_env} ${ZN417_WINE_DIR} start)
add_test(NAME wine_stop COMMAND ${wine_env} ${ZN417_WINE_DIR} stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# zn417_wine_suite(NAME DIR [NO_TEST] [EXCLUDE file...] LIBS lib...): one Windows test
# program of the .cpp files in DIR, and its CTest test unless NO_TEST.
function(zn417_wine_suite name dir)
  cmake_parse_arguments(arg "NO_TEST" "" "EXCLUDE;LIBS" ${ARGN})
  zn417_platform_sources(sources ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  foreach(excluded ${arg_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main zn417_warnings)
  if(NOT arg_NO_TEST)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

# Only what runs on Windows: the store (files, names, locks), the serial backend, the
# operator layer's toolkit-free tests and the line report's.
# The simulated chip runs on Linux only; its tests run in the Linux suite.
# The trace file test appends from forked processes: POSIX only.
zn417_wine_suite(unit_store unit/store EXCLUDE trace_file_test.cpp LIBS zn417_store)
zn417_wine_suite(unit_serial_win32 wine/unit LIBS zn417_device)
zn417_wine_suite(unit_station unit/station LIBS zn417_station)
# The line report's figures and page: times and calendars from mingw's library.
zn417_wine_suite(unit_report unit/report LIBS zn417_report)
# The production database on SQLite files (WAL and locks on wine's files, two processes on
# one file) and, with the ODBC client, on a throwaway PostgreSQL server on 127.0.0.1 that
# with_pg.sh starts and names in ZN417_TEST_PG_URL: wine's odbc32 hands the calls to the
# host's unixODBC and Debian's psqlODBC, so these run our client against the Linux driver,
# not the Windows DLL. Burns on simulated chips and the line killed at random need
# pseudo-terminals and POSIX processes: they run in the Linux suite.
set(with_pg ${CMAKE_CURRENT_SOURCE_DIR}/wine/with_pg.sh)
if(ZN417_WITH_DATABASE)
  zn417_database_test_sources(database_test_sources)
  list(FILTER database_test_sources EXCLUDE REGEX "/(mac2_burn_test|line_kill_test)\\.cpp$")
  add_executable(database_tests ${database_test_sources})
  target_include_directories(database_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(database_tests PRIVATE zn417_efuse zn417_report GTest::gtest GTest::gtest_main
                                              zn417_warnings)
  zn417_database_test_client(database_tests)
  if(ZN417_POSTGRESQL_CLIENT STREQUAL "none")
    add_test(NAME database_tests COMMAND database_tests --gtest_brief=1)
  else()
    add_test(NAME database_tests COMMAND ${with_pg} ${wine_env} ${ZN417_WINE_DIR} run
                                         $<TARGET_FILE:database_tests> --gtest_brief=1)
  endif()
  set_tests_properties(database_tests PROPERTIES FIXTURES_REQUIRED wine LABELS database
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()

# Against the simulated chip: a Linux zn417 runs the chip on a pseudo-terminal and
# wine maps a COM port onto it. That zn417 is the default preset's when it is built,
# else one built here for the build machine.
set(ZN417_HOST_ZN417 "${PROJECT_SOURCE_DIR}/build/default/app/zn417"
    CACHE FILEPATH "A Linux zn417 to run the simulated chips")
if(NOT EXISTS ${ZN417_HOST_ZN417})
  include(ExternalProject)
  ExternalProject_Add(host_zn417
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DZN417_BUILD_TESTS=OFF -DZN417_BUILD_BENCH=OFF
               -DZN417_BUILD_UI=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target zn417
    INSTALL_COMMAND "")
  set(ZN417_HOST_ZN417 ${CMAKE_BINARY_DIR}/host/app/zn417)
endif()
set(with_sim ${CMAKE_CURRENT_SOURCE_DIR}/wine/with_sim.sh ${ZN417_HOST_ZN417} ${ZN417_WINE_DIR})

zn417_wine_suite(wine_serial_on_sim wine/on_sim LIBS zn417_device NO_TEST)
target_sources(wine_serial_on_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/contract/serial_port_contract.cpp)
add_test(NAME wine_serial_on_sim
         COMMAND ${with_sim} COM5 -- ${wine_env} ${ZN417_WINE_DIR} run
                 $<TARGET_FILE:wine_serial_on_sim> --gtest_brief=1)
add_test(NAME wine_cli_on_sim
         COMMAND ${with_sim} COM6 --pace -- ${CMAKE_CURRENT_SOURCE_DIR}/wine/cli_on_sim.sh
                 ${wine_env} ${ZN417_WINE_DIR} $<TARGET_FILE:zn417>)

# The Win32 window in this process on the real operator layer, against a paced chip;
# it writes the window's screenshots.
zn417_wine_suite(wine_window_on_sim wine/window NO_TEST LIBS zn417_win32)
target_sources(wine_window_on_sim PRIVATE ${ZN417_WIN32_RESOURCES})
target_compile_definitions(wine_window_on_sim PRIVATE
                           ZN417_SCREENSHOT_DIR="Z:${PROJECT_SOURCE_DIR}/build/screenshots")
add_test(NAME wine_window_on_sim
         COMMAND ${with_sim} COM7 --pace -- ${wine_env} ${ZN417_WINE_DIR} run
                 $<TARGET_FILE:wine_window_on_sim> --gtest_brief=1)
# zn417.exe's line side on a PostgreSQL server through ODBC (the host's driver, see above).
set(wine_line_tests)
if(ZN417_WITH_DATABASE AND NOT ZN417_POSTGRESQL_CLIENT STREQUAL "none")
  add_test(NAME wine_line_on_sim
           COMMAND ${with_pg} ${with_sim} COM8 -- ${CMAKE_CURRENT_SOURCE_DIR}/wine/line_on_sim.sh
                   ${wine_env} ${ZN417_WINE_DIR} $<TARGET_FILE:zn417>)
  set(wine_line_tests wine_line_on_sim)
endif()
set_tests_properties(wine_serial_on_sim wine_cli_on_sim wine_window_on_sim ${wine_line_tests} PROPERTIES
                     FIXTURES_REQUIRED wine WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

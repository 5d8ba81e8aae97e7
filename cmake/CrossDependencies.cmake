# Dependencies of a cross build (the windows preset): the header-only modes of
# fmt, CLI11 and nlohmann-json and spdlog's headers compiled once in one file of
# ours (spdlog_compiled.cpp; its header-only mode compiles its bodies in every file
# that logs, which made the build several times slower), all taken from the build
# machine's Debian packages, and GoogleTest built from its Debian source package. Only those
# libraries' own folders are put on the include path, never the build machine's
# /usr/include itself, whose C library headers would shadow the target's.
set(ZN417_HOST_INCLUDE_DIR "/usr/include" CACHE PATH "Where the header-only libraries are")
set(ZN417_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")

set(shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${shim})
foreach(dir spdlog fmt CLI nlohmann)
  if(NOT EXISTS ${ZN417_HOST_INCLUDE_DIR}/${dir})
    message(FATAL_ERROR "${ZN417_HOST_INCLUDE_DIR}/${dir} is missing: run scripts/setup.sh windows")
  endif()
  file(CREATE_LINK ${ZN417_HOST_INCLUDE_DIR}/${dir} ${shim}/${dir} SYMBOLIC)
endforeach()

add_library(zn417_host_headers INTERFACE)
target_include_directories(zn417_host_headers SYSTEM INTERFACE ${shim})

add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE zn417_host_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(zn417_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/spdlog_compiled.cpp)
target_link_libraries(zn417_spdlog PUBLIC fmt::fmt Threads::Threads)
target_compile_definitions(zn417_spdlog PUBLIC SPDLOG_FMT_EXTERNAL=1 SPDLOG_COMPILED_LIB=1)
add_library(spdlog::spdlog ALIAS zn417_spdlog)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_link_libraries(CLI11::CLI11 INTERFACE zn417_host_headers)

if(ZN417_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # defines GTest::gtest, GTest::gmock and GTest::gtest_main
  add_subdirectory(${ZN417_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

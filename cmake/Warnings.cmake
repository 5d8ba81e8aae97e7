# Warnings apply to our own targets only, through zn417_warnings.
add_library(zn417_warnings INTERFACE)
target_compile_options(zn417_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(ZN417_WERROR)
  target_compile_options(zn417_warnings INTERFACE -Werror)
endif()

# zn417_platform_sources(VAR DIR): every .cpp in DIR, less the other platform's
# files (NAME_posix.cpp is for POSIX systems, NAME_win32.cpp for Windows).
function(zn417_platform_sources var dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# zn417_module(NAME LIBS...): a static library of every .cpp in the current folder.
function(zn417_module name)
  zn417_platform_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads PRIVATE zn417_warnings)
endfunction()

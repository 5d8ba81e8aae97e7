# Warnings apply to our own targets only, through zn417_warnings.
add_library(zn417_warnings INTERFACE)
target_compile_options(zn417_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(ZN417_WERROR)
  target_compile_options(zn417_warnings INTERFACE -Werror)
endif()

# zn417_module(NAME DIR LIBS...): a static library of every .cpp in DIR.
function(zn417_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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

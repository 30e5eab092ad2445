# Shared compiler settings: warnings, ccache, and the project-wide defines.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  # Precompiled headers are only cached with these relaxed checks.
  set(ENV{CCACHE_SLOPPINESS} "pch_defines,time_macros,include_file_mtime,include_file_ctime")
endif()

add_library(velka_options INTERFACE)
target_compile_options(velka_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_compile_definitions(velka_options INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_PROCESS_USE_STD_FS
  BOOST_ASIO_NO_DEPRECATED)

# Adds a module library from every source file of its src folder.
function(velka_module name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC velka_options)
endfunction()

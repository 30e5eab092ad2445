# Shared compiler settings: warnings, ccache, and the project-wide defines.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The launcher carries ccache's settings to every compile (a variable set here would only
  # reach the configure step). Precompiled headers are only cached with the relaxed checks,
  # and paths relative to the source tree let clones and worktrees share one cache (the build
  # folder's own path is left out of the hash, or debug info would tie each entry to one clone).
  set(CMAKE_CXX_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_NOHASHDIR=1
    ${CCACHE_PROGRAM})
endif()

add_library(velka_options INTERFACE)
target_compile_options(velka_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Line tables only: enough for a backtrace and a debugger's stepping, and most of the build's
# time was spent writing full debug information for Asio's and Beast's templates.
target_compile_options(velka_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
target_compile_definitions(velka_options INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_PROCESS_USE_STD_FS
  BOOST_ASIO_NO_DEPRECATED)

set(VELKA_PCH_HEADERS
  <string> <string_view> <vector> <optional> <map> <memory> <functional>
  <chrono> <cstdint> <stdexcept> <algorithm> <filesystem> <nlohmann/json.hpp>)

# Sources are compiled together, eight to a unit: most of a unit's time goes to the standard
# library, Asio and JSON templates every source of a target shares. A helper local to one file
# therefore has a name no other file of its target uses. -DVELKA_BATCHES=OFF compiles them one
# by one.
option(VELKA_BATCHES "Compile each target's sources together, eight to a unit" ON)
function(velka_batched target)
  if(VELKA_BATCHES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# Adds a module library from every source file under its src folder; includes name the
# subsystem folder ("base/json.hpp"). Folders named after EXCEPT are left to layers of their own.
function(velka_module name)
  cmake_parse_arguments(MODULE "" "" "EXCEPT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(folder ${MODULE_EXCEPT})
    list(FILTER sources EXCLUDE REGEX "/src/${folder}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC velka_options)
  velka_batched(${name})
endfunction()

# One layer of a module: the sources of src/<folder>, linking only the layers below it.
# Beside it an executable that pulls in every object of the layer, so a call upward (to a
# layer not below it) fails the build at link time instead of passing unnoticed. A layer is
# its folder, whole: a reader who trusts the folders reads the layers.
function(velka_layer module folder)
  set(name ${module}_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC velka_options ${ARGN})
  velka_batched(${name})
  # The race checker's build leaves the check to the main build.
  if(NOT VELKA_TSAN)
    add_executable(${name}_links ${PROJECT_SOURCE_DIR}/cmake/layer_links.cpp)
    target_link_libraries(${name}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
  endif()
endfunction()

# The folders of a module's layers, from the lowest up: a header that includes from a folder
# above its own fails the configure, since a header alone passes the link check unnoticed.
function(velka_layers_in_order module)
  set(below "")
  foreach(folder ${ARGN})
    list(APPEND below ${folder})
    set(above ${ARGN})
    list(REMOVE_ITEM above ${below})
    if(NOT above)
      break()
    endif()
    list(JOIN above "|" aboveAlternatives)
    file(GLOB_RECURSE files ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.hpp)
    foreach(file ${files})
      file(STRINGS ${file} upward REGEX "^#include \"(${aboveAlternatives})/")
      if(upward)
        message(FATAL_ERROR "${file} is in ${module}'s layer ${folder} and includes from a layer above it: ${upward}")
      endif()
    endforeach()
  endforeach()
endfunction()

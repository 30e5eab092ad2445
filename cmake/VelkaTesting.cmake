# One test executable per module, made of every *_test.cpp under its test folder (or every
# file matching VELKA_TEST_PATTERN when set). Test code is compiled with less optimisation than
# the modules it tests (it is mostly waiting and comparing, and the suite's build time is
# mostly spent on it), so it has a precompiled header of its own; `module`'s header or one
# named third is no longer shared. The paths a test reads (test_paths.hpp) are compiled into
# one generated source per executable. Test files are compiled together, eight to a unit (most of
# a test file's compile time goes to the gtest, Asio and JSON templates every file shares): each
# file keeps its helpers in a namespace named after the file rather than an anonymous one, so two
# files' helpers of one name never meet. -DVELKA_BATCHES=OFF compiles them one by one.
include(GoogleTest)
enable_testing()

# Defines `velka::test_paths::<function>()` for the test executable `target` as `value`
# (generator expressions allowed).
function(velka_test_path target function value)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths/${function}.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
"#include \"test_paths.hpp\"
const char* velka::test_paths::${function}() { return \"${value}\"; }
")
  target_sources(${target} PRIVATE ${source})
endfunction()

function(velka_tests name module)
  set(pattern *_test.cpp)
  if(VELKA_TEST_PATTERN)
    set(pattern ${VELKA_TEST_PATTERN})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/${pattern}
                                      ${CMAKE_CURRENT_SOURCE_DIR}/test/test_main.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${module} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test ${PROJECT_SOURCE_DIR}/cmake)
  # A coroutine's frame in a test file's named namespace holds values of types that have no
  # linkage (the file's lambdas): harmless in a source file, so not warned of.
  target_compile_options(${name} PRIVATE -O1 -Wno-subobject-linkage)
  target_precompile_headers(${name} PRIVATE ${VELKA_PCH_HEADERS})
  velka_batched(${name})
  velka_test_path(${name} testDir ${CMAKE_CURRENT_SOURCE_DIR}/test)
  velka_test_path(${name} binaryDir ${CMAKE_BINARY_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TZ=Europe/London")
endfunction()

# One test executable per module, made of every *_test.cpp under its test folder (or every
# file matching VELKA_TEST_PATTERN when set). The precompiled header comes from `module`, or
# from the target given third.
include(GoogleTest)
enable_testing()

function(velka_tests name module)
  set(pattern *_test.cpp)
  if(VELKA_TEST_PATTERN)
    set(pattern ${VELKA_TEST_PATTERN})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/${pattern}
                                      ${CMAKE_CURRENT_SOURCE_DIR}/test/test_main.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${module} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
  set(pch ${module})
  if(ARGC GREATER 2)
    set(pch ${ARGV2})
  endif()
  target_precompile_headers(${name} REUSE_FROM ${pch})
  target_compile_definitions(${name} PRIVATE
    VELKA_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test"
    VELKA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TZ=Europe/London")
endfunction()

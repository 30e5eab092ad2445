#pragma once
// Where a test executable finds its fixtures and the programs it starts. The paths live in one
// small source generated for each test executable rather than in every test's compile flags,
// so a test's object does not depend on where the checkout is and clones share the compiler
// cache. Only the paths an executable was configured with are defined.

namespace velka::test_paths {
const char* testDir();
const char* binaryDir();
const char* serverExe();
const char* fakeRunnerServerExe();
const char* browserTestDir();
const char* keepingPeerExe();
}  // namespace velka::test_paths

#define VELKA_TEST_DIR (::velka::test_paths::testDir())
#define VELKA_BINARY_DIR (::velka::test_paths::binaryDir())
#define VELKA_SERVER_EXE (::velka::test_paths::serverExe())
#define VELKA_FAKE_RUNNER_SERVER_EXE (::velka::test_paths::fakeRunnerServerExe())
#define VELKA_BROWSER_TEST_DIR (::velka::test_paths::browserTestDir())
#define VELKA_KEEPING_PEER_EXE (::velka::test_paths::keepingPeerExe())

#pragma once

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace test {

// Runs one test of the running test program (its full name, as "Suite.DISABLED_Name": a disabled test is run too)
// in a child process of its own, so that a crash or a hang fails the calling test instead of ending the whole
// program. Success only when the child ran that one test to its end, it passed, and the child then ended with exit
// code 0: gtest's report, written when the child finishes, is what tells, since under Wine a process that dies of a
// stack overflow can leave exit code 0. Otherwise the failure says why; a child that outlives timeoutMs is ended,
// after its threads' stacks were read, and the failure shows them (the child's Watchdogs outlast timeoutMs).
::testing::AssertionResult PassesInChildProcess(const std::wstring& testName, DWORD timeoutMs = 60000);

// As PassesInChildProcess, for a test of code that reads the process's own command line: the child's command line
// is exactly the program's path and these arguments, and the test is named to the child through gtest's
// environment variables.
::testing::AssertionResult PassesInChildProcessWithArguments(const std::wstring& testName,
                                                             const std::wstring& arguments, DWORD timeoutMs = 60000);

// Runs one test of the running test program (named as above) in a child process of its own and tells how the
// process ended: for a test that ends its process itself with an exit code of its own. A child that outlives
// timeoutMs is ended and reported as timed out.
ProcessResult RunTestInChildProcess(const std::wstring& testName, DWORD timeoutMs = 60000);

}  // namespace test

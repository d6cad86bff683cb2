#pragma once

#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ScratchFolder.h"
#include "tests/harness/StandInTrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// The vendor's COM classes that the build's stand-ins serve. Each has a settings key of its own,
// HKLM\SOFTWARE\CorvaneStandIns\<name>, naming its settings file and its trace file.
enum class ComClass { PlatformClient, PlatformCache, SubscriptionManager, RegistryBroker };

const wchar_t* ComClassName(ComClass which);
// The class of a name as ComClassName gives it; false, which untouched, for any other text.
bool ComClassNamed(const std::wstring& name, ComClass& which);

// Registers every COM stand-in of the build folder in this prefix as the vendor's installer would register its
// servers (HKLM\SOFTWARE\Classes, 64-bit view; in-process servers with ThreadingModel "Both", the registry broker
// under LocalServer32 with its proxy/stub library registered by regsvr32), and starts the RPC service that local
// servers need, which a new Wine prefix otherwise starts only after a long stall. Idempotent: whatever an earlier
// registration left is replaced. S_OK or the first failure.
// Machine-wide: a test program that registers the stand-ins, or that relies on their classes not being registered,
// runs under the com_standins resource lock, and leaves the prefix without them (ComStandInsRegistered).
HRESULT RegisterComStandIns();
// Removes every registration that RegisterComStandIns makes; a missing one counts as removed.
HRESULT UnregisterComStandIns();
// One class alone, for a machine that lacks it.
HRESULT RegisterComStandIn(ComClass which);
HRESULT UnregisterComStandIn(ComClass which);

// Points a stand-in at its settings file and its trace file; an empty path removes the value. Machine-wide: a test
// program that calls it runs under the com_standins resource lock.
void SetComStandInFiles(ComClass which, const std::wstring& settingsFile, const std::wstring& traceFile);
// Removes the stand-in's settings key: every default, no trace.
void ClearComStandInFiles(ComClass which);

// The COM stand-ins registered for the whole run of a test program, and removed at its end.
class ComStandInsRegistered : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// A stand-in's settings and trace for the life of a test, in files of the test's scratch folder; the stand-in's
// settings key is removed when it goes.
class ScopedComStandIn {
 public:
  ScopedComStandIn(ComClass which, const ScratchFolder& folder, const std::string& settings = std::string());
  ~ScopedComStandIn();
  ScopedComStandIn(const ScopedComStandIn&) = delete;
  ScopedComStandIn& operator=(const ScopedComStandIn&) = delete;

  // Replaces the settings text (UTF-8), for the objects made from now on.
  void SetSettings(const std::string& settings);
  const std::wstring& TracePath() const { return tracePath_; }
  std::vector<TraceLine> Trace() const { return ReadStandInTrace(tracePath_); }
  // The lines of one method, export or callback.
  std::vector<TraceLine> Calls(const std::wstring& what) const;

 private:
  ComClass which_;
  std::wstring settingsPath_;
  std::wstring tracePath_;
};

}  // namespace test

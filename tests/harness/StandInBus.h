#pragma once

#include "common/QuorlinkApi.h"
#include "tests/harness/LoadedLibrary.h"
#include "tests/harness/ScratchFolder.h"

#include <optional>
#include <string>

namespace test {

// An instance of the stand-in bus library, loaded for the whole program (LoadedForTheProgram), bound by export name
// as the host binds the vendor's library, running with the settings a test gives: callbacks arrive on the library's
// own delivery threads. Stopping it lets running callbacks finish and joins its threads; whatever a subscription's
// callback uses must stay until then, or the subscription end first.
class StandInBus {
 public:
  StandInBus() = default;
  ~StandInBus() { Stop(); }
  StandInBus(const StandInBus&) = delete;
  StandInBus& operator=(const StandInBus&) = delete;

  // Makes, initializes and starts an instance with these lines as its settings file. Fails the test when any step
  // fails: call it under ASSERT_NO_FATAL_FAILURE.
  void Start(const std::string& settings);
  // Stops and destroys the instance. Nothing when it was not started.
  void Stop();

  // The instance's handle and traffic entry points, as the host hands them to a module.
  const QuorlinkApiTable& Table() const { return table_; }

 private:
  std::optional<ScratchFolder> folder_;
  StopMessageManagerFunction stop_ = nullptr;
  DestroyMessageManagerFunction destroy_ = nullptr;
  QuorlinkApiTable table_ = {};
};

}  // namespace test

#pragma once

#include "tests/testmodule/TestModuleTrace.h"

#include <string>
#include <utility>
#include <vector>

namespace test {

// An application configuration of probe modules (tests/probemodule) in a folder of the test's own: the bus stand-in
// and ProbeModule.dll (or another module library) from the build's folder, each module with a configuration file
// "<name>.ini" in the folder that steers a probe and beside which it writes its trace.
class ProbeConfiguration {
 public:
  struct Module {
    std::wstring name;
    std::wstring settings;                      // the lines of its [Probe] section
    std::wstring binary = L"ProbeModule.dll";  // another module library of the build's folder in its place
  };

  explicit ProbeConfiguration(std::wstring folder) : folder_(std::move(folder)) {}

  // Writes the configuration file and the modules' files; the bus library is looked for in busFolder only.
  void Write(const std::wstring& fileName, const std::vector<Module>& modules) const;
  void Write(const std::wstring& fileName, const std::vector<Module>& modules, const std::wstring& busFolder) const;

  // What a module recorded, one entry per event; its event names; the parameters its initialize received.
  std::vector<TraceCall> Trace(const std::wstring& module) const;
  std::vector<std::wstring> Events(const std::wstring& module) const;
  std::vector<std::pair<std::wstring, std::wstring>> Parameters(const std::wstring& module) const;
  // Waits until the module has recorded the event, reading its trace every few milliseconds: the probe library keeps
  // its state to itself, so its trace is all a test can wait on. No limit of its own: the caller runs under a
  // Watchdog.
  void WaitForEvent(const std::wstring& module, const std::wstring& event) const;

 private:
  void WriteFile(const std::wstring& name, const std::wstring& text) const;

  std::wstring folder_;
};

}  // namespace test

/*
 * Writes probe-module configurations and reads back what the probes recorded. Write builds the
 * application XML as text: the bus library in a given folder, and for each module its library from
 * the build's folder and a "<name>.ini" in folder_ holding a [Probe] section of its settings.
 * Trace, Events and Parameters read the "<name>.ini.trace" file beside that .ini, and WaitForEvent
 * polls Events until the event shows up.
 */
#include "tests/corvane/ProbeConfiguration.h"

#include "framework/PathAPI.h"
#include "support/zephrane/WindowsHeaders.h"
#include "tests/harness/ProcessRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {

void ProbeConfiguration::Write(const std::wstring& fileName, const std::vector<Module>& modules) const {
  // By default the bus library is looked for in the build's folder.
  Write(fileName, modules, BinaryFolder());
}

void ProbeConfiguration::Write(const std::wstring& fileName, const std::vector<Module>& modules,
                               const std::wstring& busFolder) const {
  std::wstring xml = L"<Application appcode=\"Test\">\n  <Quorlink binary_file=\"Quorlink.dll\" binary_path=\"" +
                     busFolder + L"\"/>\n  <Modules>\n";
  for (const Module& module : modules) {
    xml += L"    <Module name=\"" + module.name + L"\" binary_file=\"" + module.binary + L"\" binary_path=\"" +
           BinaryFolder() + L"\" config_file=\"" + module.name + L".ini\" config_path=\"" + folder_ + L"\"/>\n";
    // Each module's .ini is written as its line is added, so two modules of one name leave only
    // the later settings.
    WriteFile(module.name + L".ini", L"[Probe]\n" + module.settings);
  }
  xml += L"  </Modules>\n</Application>\n";
  WriteFile(fileName, xml);
}

std::vector<TraceCall> ProbeConfiguration::Trace(const std::wstring& module) const {
  return ReadTrace(folder_ + L"\\" + module + L".ini.trace");
}

std::vector<std::wstring> ProbeConfiguration::Events(const std::wstring& module) const {
  return ExportNames(Trace(module));
}

void ProbeConfiguration::WaitForEvent(const std::wstring& module, const std::wstring& event) const {
  for (;;) {
    const std::vector<std::wstring> events = Events(module);
    // Loops every 10 ms with no exit but the event itself.
    if (std::find(events.begin(), events.end(), event) != events.end()) return;
    ::Sleep(10);
  }
}

std::vector<std::pair<std::wstring, std::wstring>> ProbeConfiguration::Parameters(const std::wstring& module) const {
  // The first initialize in the trace gives the parameters; with none, the result is empty.
  for (const TraceCall& call : Trace(module)) {
    if (call.exportName == L"initialize") return call.Parameters();
  }
  return {};
}

void ProbeConfiguration::WriteFile(const std::wstring& name, const std::wstring& text) const {
  // A failed write fails the test, but the caller carries on.
  EXPECT_TRUE(Vorlund::PathAPI().writeTextFile(folder_ + L"\\" + name, text));
}

}  // namespace test

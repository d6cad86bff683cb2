#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ComStandIn {

// Where a COM stand-in finds its settings and its trace, in the 64-bit view of the registry:
//   HKEY_LOCAL_MACHINE\SOFTWARE\CorvaneStandIns\<stand-in>
//     SettingsFile  REG_SZ  a settings file in the stand-ins' text form; absent or empty: every default
//     TraceFile     REG_SZ  the trace file, one line appended per call; absent or empty: no trace
// The stand-ins read them whenever they make an object, so a test may change them between two creations.
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\CorvaneStandIns";
constexpr const wchar_t* kSettingsFileValue = L"SettingsFile";
constexpr const wchar_t* kTraceFileValue = L"TraceFile";

// What the settings file of one stand-in may hold (keys without regard to case):
//   Fail.<method>=<HRESULT>    the method returns it, decimal or 0x hex, and does nothing else; 0: no failure
//   <switch>=0|1
//   <number>=<decimal or 0x hex, 32 bits>
//   <text>=<text>
//   <choice>=<one of its words>
//   <prefix><name>=<text>      a keyed text, such as Object.<object name>; the name is kept as written
//   <prefix><name>=<number>    a keyed number
// Any other key, or a value of the wrong form, makes the whole file refused.
struct SettingsSchema {
  std::vector<std::wstring> methods;
  std::vector<std::wstring> switches;
  std::vector<std::wstring> numbers;
  std::vector<std::wstring> texts;
  std::map<std::wstring, std::vector<std::wstring>> choices;
  std::vector<std::wstring> keyedTextPrefixes;
  std::vector<std::wstring> keyedNumberPrefixes;
};

// One stand-in's settings as they were read. Immutable once loaded, so objects on any thread may share a copy.
class ComSettings {
 public:
  // Reads the stand-in's registry values and its settings file. S_OK; HRESULT_FROM_WIN32 of the error when the
  // named file cannot be read; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the file holds a line outside the schema.
  // On failure only the trace file is kept, so that the refusal can still be traced.
  static HRESULT load(const wchar_t* standIn, const SettingsSchema& schema, ComSettings& settings);

  const std::wstring& traceFile() const { return traceFile_; }
  // The result forced on a method, S_OK when none.
  HRESULT forcedResult(const wchar_t* method) const;
  bool switchOn(const wchar_t* name, bool byDefault) const;
  std::uint32_t number(const wchar_t* name, std::uint32_t byDefault) const;
  // The text of a text or choice key, null when the file does not set it (an empty text is set).
  const std::wstring* text(const wchar_t* name) const;
  // Every keyed text or number of a prefix, in file order: the name after the prefix and the value as written.
  std::vector<std::pair<std::wstring, std::wstring>> keyed(const wchar_t* prefix) const;

 private:
  HRESULT apply(const std::wstring& fileText, const SettingsSchema& schema);

  std::wstring traceFile_;
  std::map<std::wstring, std::wstring> values_;  // by lower-case key
  struct KeyedValue {
    std::wstring prefix;  // lower case
    std::wstring name;
    std::wstring value;
  };
  std::vector<KeyedValue> keyed_;
};

}  // namespace ComStandIn

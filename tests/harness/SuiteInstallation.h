#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test {

// The suite's own registry keys (HKLM "Software\Kestrane\Velic", "...\Tovrin", "...\OemInfo") and OEM information
// files (Program Files "Kestrane\Velic" and "Kestrane\Tovrin"), which the gathering module reads at fixed places:
// removed whole when this is made (leftovers of an aborted run) and when it goes. The vendor's "Kestrane" key, which
// other tests write beneath too, is left in place; the "Kestrane" folder goes when nothing else is left in it.
// Machine-wide state: the test programs that use it share the lock "suite_installation", and "hklm_logging" with the
// tests that may make and remove the vendor's key itself.
class SuiteInstallation {
 public:
  SuiteInstallation();
  ~SuiteInstallation();
  SuiteInstallation(const SuiteInstallation&) = delete;
  SuiteInstallation& operator=(const SuiteInstallation&) = delete;

  // A value of HKLM keyPath, the key made when missing; data is written byte for byte.
  static void SetValue(const std::wstring& keyPath, const wchar_t* name, DWORD type, const void* data, DWORD bytes);
  // A REG_SZ with its NUL.
  static void SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text);
  static void SetDword(const std::wstring& keyPath, const wchar_t* name, std::uint32_t value);

  // Writes "<Program Files>Kestrane\<component>\oeminfo\<buildKey>\VUDUR.ini" with the given (ASCII) lines.
  static void WriteOemFile(const std::wstring& component, const std::wstring& buildKey, const std::string& text);

  // Removes the suite's keys and files.
  static void Remove();

  // The whole suite of the demonstration and the outside tests: the suite itself and its application "Oskel"
  // installed, with the in-product-transaction flag, the EULA date, the culture, the partner's OEM build and its SKU.
  static void InstallWholeSuite();
  // The settings of the subscription-manager stand-in that answer every property for the whole suite's
  // application, with the status VARIANT filled as statusVariant ("I4", "I2" or "Untouched") says.
  static std::string WholeSuiteSubMgrSettings(const char* statusVariant = "I4");
  // What the gathering module gathers from the whole suite and its subscription manager: data key and value, for
  // the sixteen keys of the subscription source.
  static std::vector<std::pair<std::wstring, std::wstring>> WholeSuiteValues();
};

}  // namespace test

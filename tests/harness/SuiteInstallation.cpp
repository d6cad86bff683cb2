#include "tests/harness/SuiteInstallation.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdio>

namespace test {
namespace {

// These keys are removed whole by Remove; the vendor key above them is never deleted.
const wchar_t* const kSuiteKeys[] = {L"Software\\Kestrane\\Velic", L"Software\\Kestrane\\Tovrin",
                                     L"Software\\Kestrane\\OemInfo"};
const wchar_t* const kSuiteFolders[] = {L"Kestrane\\Velic", L"Kestrane\\Tovrin"};

constexpr char kApplication[] = "Oskel";

// The subscription manager's answers for the whole suite's application: property, data key, value.
struct WholeSuiteProperty {
  const char* property;
  const wchar_t* dataKey;
  const char* value;
};
// Thirteen rows, each read by both WholeSuiteSubMgrSettings and WholeSuiteValues.
const WholeSuiteProperty kWholeSuiteProperties[] = {
    {"trial", L"is_trial", "false"},
    {"package_id", L"pkg_id", "PKG-20431"},
    {"flex_pkg_id", L"flex_pkg_id", "FLEX-7781"},
    {"expiry_dt", L"expiry_date", "2025-03-01T00:00:00Z"},
    {"extended_expiry_dt", L"ext_expiry_date", "2025-03-31T00:00:00Z"},
    {"product_key", L"product_key", "K7Q2-9MXC-44TZ-PL3B"},
    {"accnt_id", L"accnt_id", "ACC-0042-7781"},
    {"segmentid", L"segment_id", "SEG-12"},
    {"segmenttypeid", L"segment_type_id", "3"},
    {"segmenttypeconfigid", L"segment_type_config_id", "301"},
    {"installed", L"installed_date", "2024-02-29T10:15:00Z"},
    {"applang", L"lang_id", "en-US"},
    {"affid", L"aff_id", "AFF-1188"},
};

// Copies each char into a wchar_t one for one, which holds only for ASCII text such as the
// table's.
std::wstring widened(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

std::wstring programFilesFolder() {
  wchar_t folder[MAX_PATH] = {};
  // A failed lookup is reported without ending the test; the result is then just a backslash.
  EXPECT_TRUE(::SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE));
  return std::wstring(folder) + L"\\";
}

void makeFolders(const std::wstring& path) {
  // The search starts at index 3 to skip the drive root. For "C:\A\B" it makes "C:\A" and then the
  // full path. Failures, such as a folder that already exists, are ignored.
  for (std::size_t end = path.find(L'\\', 3); end != std::wstring::npos; end = path.find(L'\\', end + 1)) {
    ::CreateDirectoryW(path.substr(0, end).c_str(), nullptr);
  }
  ::CreateDirectoryW(path.c_str(), nullptr);
}

}  // namespace

SuiteInstallation::SuiteInstallation() { Remove(); }

SuiteInstallation::~SuiteInstallation() { Remove(); }

void SuiteInstallation::SetValue(const std::wstring& keyPath, const wchar_t* name, DWORD type, const void* data,
                                 DWORD bytes) {
  Zephrane::UniqueHkey key;
  // The key is opened only for setting values, and RegCreateKeyExW also makes any missing keys
  // along the path.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
}

void SuiteInstallation::SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text) {
  // The byte count includes the terminating NUL: L"1033" gives (4 + 1) * 2 = 10 bytes.
  SetValue(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SuiteInstallation::SetDword(const std::wstring& keyPath, const wchar_t* name, std::uint32_t value) {
  SetValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

void SuiteInstallation::WriteOemFile(const std::wstring& component, const std::wstring& buildKey,
                                     const std::string& text) {
  const std::wstring folder = programFilesFolder() + L"Kestrane\\" + component + L"\\oeminfo\\" + buildKey;
  makeFolders(folder);
  // Binary mode writes the caller's bytes unchanged, CRLF line ends included, and "w" replaces an
  // existing file.
  FILE* file = _wfopen((folder + L"\\VUDUR.ini").c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void SuiteInstallation::InstallWholeSuite() {
  const std::wstring applications = L"SOFTWARE\\Kestrane\\Velic\\Settings\\ApplicationInfo\\";
  // The suite and its application are each marked installed by a Version value under the
  // application-information key.
  SetString(applications + L"Velic", L"Version", L"24.1.0.311");
  SetString(applications + widened(kApplication), L"Version", L"24.1.0.311");
  SetDword(L"Software\\Kestrane\\Velic\\Settings\\InProductTransaction\\", L"enable", 1);
  SetString(L"Software\\Kestrane\\OemInfo\\Activation\\OneClick\\QueryParams\\", L"EulaDt", L"2024-02-29T10:20:31Z");
  // The culture of the registry stands in for the subscription manager's "applang".
  SetString(L"SOFTWARE\\Kestrane\\Velic\\AppInfo\\Substitute\\QueryParams\\", L"culture", L"en-GB");
  SetString(L"Software\\Kestrane\\Tovrin\\OEM\\", L"buildkey", L"KB2024A");
  SetString(L"Software\\Kestrane\\Velic\\AppInfo\\Substitute\\", L"lcid", L"1033");
  SetString(L"Software\\Kestrane\\OemInfo\\substitute\\", L"terms", L"STD");
  // The file sits under the build key written above. Its section names combine the lcid and terms
  // values written before it, and WholeSuiteValues expects the sku of the [1033_terms_STD]
  // section.
  WriteOemFile(L"Tovrin", L"KB2024A", "[1033_terms_STD]\r\nsku=KTS-PRO-1Y\r\n[1033_terms_TRIAL]\r\nsku=KTS-TRL\r\n");
}

std::string SuiteInstallation::WholeSuiteSubMgrSettings(const char* statusVariant) {
  // Gives the status line, "StatusVariant=I4" by default, then one line per table row, such as
  // "Property.Oskel.trial=false".
  std::string settings = std::string("StatusVariant=") + statusVariant + "\n";
  for (const WholeSuiteProperty& property : kWholeSuiteProperties) {
    settings += std::string("Property.") + kApplication + "." + property.property + "=" + property.value + "\n";
  }
  return settings;
}

std::vector<std::pair<std::wstring, std::wstring>> SuiteInstallation::WholeSuiteValues() {
  // The registry's culture wins over the language property.
  std::vector<std::pair<std::wstring, std::wstring>> values = {{L"is_ipt", L"true"},
                                                               {L"eula_accept_date", L"2024-02-29T10:20:31Z"},
                                                               {L"sku", L"KTS-PRO-1Y"},
                                                               {L"lang_id", L"en-GB"}};
  for (const WholeSuiteProperty& property : kWholeSuiteProperties) {
    // The language row is skipped because lang_id is already listed with the registry's culture: 4
    // fixed pairs plus 12 table rows give 16 pairs.
    if (std::wstring(property.dataKey) != L"lang_id") values.emplace_back(property.dataKey, widened(property.value));
  }
  return values;
}

void SuiteInstallation::Remove() {
  // Both calls ignore their results, so keys that are already gone cause no error.
  for (const wchar_t* key : kSuiteKeys) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
  }
  const std::wstring programFiles = programFilesFolder();
  // RemoveDirectoryW removes only an empty folder, so the shared parent folder stays while
  // anything else is in it, and that failure is ignored.
  for (const wchar_t* folder : kSuiteFolders) removeDirectoryTree((programFiles + folder).c_str());
  ::RemoveDirectoryW((programFiles + L"Kestrane").c_str());
}

}  // namespace test

#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <string>
#include <vector>

// Registry storage (one key presented as a node of child storages and values) and the lookup of the suite's
// installed applications.
namespace Corvane {

// The storage interface. Results are Win32 codes: 0 success, 87 bad arguments, 1010 (ERROR_BADKEY) a storage that
// holds no key, 14 out of memory; every other code comes from the registry or the registry value helpers unchanged.
// subKey is a path relative to the storage's key; for the value operations, QueryInfo and the enumerations a null
// or empty subKey addresses that key itself. A storage is used by one thread at a time.
class CKsMispBaseStorage {
 public:
  virtual ~CKsMispBaseStorage() = default;

  // "HKEY_CURRENT_USER" (any case) selects HKEY_CURRENT_USER; any other name, null included, HKEY_LOCAL_MACHINE.
  virtual void SetRootKey(const wchar_t* name) = 0;
  // A new storage on the sub key, opened or created with full access, goes to *out; the caller deletes it. 87 for
  // an empty subKey or a null out (out then untouched); otherwise *out is null on failure.
  virtual std::uint32_t OpenSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) = 0;
  virtual std::uint32_t CreateSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) = 0;
  // Gives the key back; 0 for a storage without one. On failure the storage keeps its key.
  virtual std::uint32_t Close() = 0;
  // Deletes a sub key without sub keys of its own (the registry refuses one with children).
  virtual std::uint32_t DeleteSubStorage(const wchar_t* subKey) = 0;
  // Values through the registry value helpers; protection 1 reads and writes them protected.
  virtual std::uint32_t GetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD* type, BYTE* data,
                                 DWORD* size, std::uint32_t protection) = 0;
  virtual std::uint32_t SetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                                 DWORD size, std::uint32_t protection) = 0;
  virtual std::uint32_t DeleteValue(const wchar_t* subKey, const wchar_t* valueName) = 0;
  // The counts of RegQueryInfoKeyW; any of them may be null.
  virtual std::uint32_t QueryInfo(const wchar_t* subKey, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                                  DWORD* maxValueNameLength, DWORD* maxValueLength) = 0;
  // names is emptied, then receives the names of the sub key's sub keys (or values) in the registry's index
  // order; a name that cannot be read is left out. A failure leaves names empty.
  virtual std::uint32_t EnumSubStorages(const wchar_t* subKey, std::vector<std::wstring>& names) = 0;
  virtual std::uint32_t EnumValues(const wchar_t* subKey, std::vector<std::wstring>& names) = 0;
};

// A storage over the registry. A new one holds no key; SetRootKey gives it a predefined root, and the storages it
// makes hold the sub keys they opened or created. Child storages are independent of their parent. A sub key still
// held when the storage is deleted is closed with it; a predefined root key is never closed.
class CKsRegStorage : public CKsMispBaseStorage {
 public:
  CKsRegStorage() = default;
  ~CKsRegStorage() override;
  CKsRegStorage(const CKsRegStorage&) = delete;
  CKsRegStorage& operator=(const CKsRegStorage&) = delete;

  void SetRootKey(const wchar_t* name) override;
  std::uint32_t OpenSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) override;
  std::uint32_t CreateSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out) override;
  std::uint32_t Close() override;
  std::uint32_t DeleteSubStorage(const wchar_t* subKey) override;
  std::uint32_t GetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size,
                         std::uint32_t protection) override;
  std::uint32_t SetValue(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size,
                         std::uint32_t protection) override;
  std::uint32_t DeleteValue(const wchar_t* subKey, const wchar_t* valueName) override;
  std::uint32_t QueryInfo(const wchar_t* subKey, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                          DWORD* maxValueNameLength, DWORD* maxValueLength) override;
  std::uint32_t EnumSubStorages(const wchar_t* subKey, std::vector<std::wstring>& names) override;
  std::uint32_t EnumValues(const wchar_t* subKey, std::vector<std::wstring>& names) override;

 private:
  // Takes over a sub key that the new storage closes.
  explicit CKsRegStorage(HKEY subKey) : key_(subKey), ownsKey_(true) {}

  // Opens or creates the sub key into a new child storage (see OpenSubStorage).
  template <typename OpenKey>
  std::uint32_t makeSubStorage(const wchar_t* subKey, CKsMispBaseStorage** out, OpenKey openKey);
  // The names of the sub keys (or values) of a sub key: see EnumSubStorages.
  enum class NameKind { SubKeys, Values };
  std::uint32_t enumNames(const wchar_t* subKey, NameKind kind, std::vector<std::wstring>& names);

  HKEY key_ = nullptr;
  bool ownsKey_ = false;  // the key is a sub key this storage opened or created, not a predefined root
};

// The installed applications of the suite, read from the registry. No state of its own.
class CAppInfoReg {
 public:
  // Appends the application codes (the sub-key names of HKLM "SOFTWARE\Kestrane\Velic\Settings\ApplicationInfo"
  // relative to the storage) to codes, best first: the suite's priority list in its order, then every other code
  // in enumeration order. A missing key gives no code; another failure is logged and gives false.
  bool QueryAppList(CKsMispBaseStorage& storage, std::vector<std::wstring>& codes);
};

// The installed application whose subscription is read: the best code of the list that is not one of the suite's
// excluded codes; the empty text when there is none or the list cannot be read. Creates the suite's named mutex
// for the length of the lookup but never waits on it.
std::wstring selectInstalledAppCode();

}  // namespace Corvane

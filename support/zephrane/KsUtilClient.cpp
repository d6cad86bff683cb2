/*
 * Locates the vendor's utility library through a fixed chain of candidate folders, loads it and
 * binds its three exports into the client's function-pointer slots. Load runs
 * _loadFromKnownPlaces, which calls LoadFromFolder on each candidate and stops at the first
 * success; ResolveExports then fills the slots from the held module. The anonymous helpers read
 * and write values under the platform registry key and parse version folder names for
 * FindHighestVersionFolder. Init and Free both reset the module and null the slots, so neither
 * leaves a pointer into a released library.
 */
#include "support/zephrane/KsUtilClient.h"

#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/RegValueHelpers.h"

#include <shlobj.h>

#include <array>
#include <cwchar>
#include <new>
#include <string>

namespace Zephrane {

namespace {

// All registry reads and the one registry write in this file use this key under
// HKEY_LOCAL_MACHINE.
constexpr wchar_t kPlatformKey[] = L"SOFTWARE\\Kestrane\\Platform";
// StoreFolder writes this value and _loadFromKnownPlaces reads it as the second candidate, so a
// folder found once is tried before the version search on later loads.
constexpr wchar_t kStoredFolderValue[] = L"ksutil64_install_dir";
constexpr wchar_t kPlatformFolderValue[] = L"CommonFiles Dir64";
// Appended to the Common Files folder only when the registry gives no platform folder;
// GetPlatformFolder adds the trailing backslash afterwards.
constexpr wchar_t kPlatformBelowCommonFiles[] = L"\\Kestrane\\Platform";
// Appended directly to the platform folder, which GetPlatformFolder returns with a trailing
// backslash, so no separator is inserted.
constexpr wchar_t kVersionFoldersName[] = L"ksutil";
// The platform folder is read into twice the room of a path, the stored folder into a path's room.
constexpr std::size_t kPlatformValueCapacity = 2 * MAX_PATH;
constexpr std::size_t kStoredFolderCapacity = MAX_PATH;

using Version = std::array<std::uint32_t, 4>;

// Null and empty are treated alike, which lets LoadFromFolder fall back to the executable's folder
// for both.
bool IsEmpty(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

// The thread's last error, or fallback when a failed call left none: a failure is never reported as 0.
std::uint32_t LastErrorOr(std::uint32_t fallback) {
  const DWORD error = ::GetLastError();
  // Example: a call that failed but left the error at 0, with fallback 126, yields 126, so callers
  // that test for 0 still see a failure.
  return error != 0 ? error : fallback;
}

// Copies text with its NUL into a MAX_PATH buffer; false when it does not fit.
bool CopyPath(const std::wstring& text, wchar_t* out) {
  // The buffer needs room for the NUL, so at most MAX_PATH - 1 characters fit; out is left
  // untouched when the text is too long.
  if (text.size() >= MAX_PATH) return false;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return true;
}

// A REG_SZ value of the platform key, up to its first NUL; empty when it is missing, of another type or too long
// for capacity characters.
std::wstring ReadPlatformText(const wchar_t* valueName, std::size_t capacity) {
  std::wstring text(capacity, L'\0');
  DWORD type = REG_NONE;
  // The size is in bytes: 2 * MAX_PATH = 520 characters are passed as 1040 bytes.
  DWORD size = static_cast<DWORD>(capacity * sizeof(wchar_t));
  // Any non-zero status from the query, or a value that is not REG_SZ, yields an empty string.
  if (QueryRegValue(HKEY_LOCAL_MACHINE, kPlatformKey, valueName, &type, reinterpret_cast<BYTE*>(&text[0]), &size,
                    false) != 0 ||
      type != REG_SZ) {
    return std::wstring();
  }
  // Shrinks the preallocated buffer to its first NUL, dropping the unused tail and anything after
  // an embedded NUL.
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// A value stored in double quotes, as a path is often written, stands for the text between them: the leading
// quote goes, and with it a trailing one.
std::wstring Unquoted(std::wstring text) {
  // Examples: "C:\A" in quotes gives C:\A, a lone leading quote on "C:\A gives C:\A, and C:\A"
  // with only a trailing quote is returned unchanged.
  if (text.empty() || text.front() != L'"') return text;
  text.erase(0, 1);
  if (!text.empty() && text.back() == L'"') text.pop_back();
  return text;
}

// Remembers where the library was found, as its short form when there is one.
void StoreFolder(const wchar_t* folder) {
  wchar_t shortForm[MAX_PATH] = {};
  // GetShortPathNameW returns 0 on failure and the required size when the buffer is too small; in
  // either case the long form is stored instead.
  const DWORD length = ::GetShortPathNameW(folder, shortForm, MAX_PATH);
  const wchar_t* text = (length == 0 || length >= MAX_PATH) ? folder : shortForm;
  // The size in bytes includes the terminating NUL, so a 10-character folder is stored as 22
  // bytes; the result of the write does not affect Load.
  SetRegValue(HKEY_LOCAL_MACHINE, kPlatformKey, kStoredFolderValue, REG_SZ, reinterpret_cast<const BYTE*>(text),
              static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)), 0);
}

// The four numbers of a name "a,b,c,d", each decimal digits within 32 bits; what follows the fourth is not read.
bool ParseVersion(const wchar_t* name, Version& version) {
  const wchar_t* next = name;
  for (std::size_t part = 0; part < version.size(); ++part) {
    // Between parts the separator must be a comma, and the post-increment consumes it.
    if (part > 0 && *next++ != L',') return false;
    // Each part needs at least one digit, so "1,,2,3" fails.
    if (*next < L'0' || *next > L'9') return false;
    std::uint64_t value = 0;
    for (; *next >= L'0' && *next <= L'9'; ++next) {
      value = value * 10 + static_cast<std::uint64_t>(*next - L'0');
      // Testing after every digit stops the 64-bit accumulator long before it could overflow:
      // 4294967296 fails on its last digit. Example: "1,20,3,4x" gives {1, 20, 3, 4}.
      if (value > 0xFFFFFFFFull) return false;
    }
    version[part] = static_cast<std::uint32_t>(value);
  }
  return true;
}

template <typename Function>
void ResolveExport(HMODULE module, const char* name, Function& slot) {
  // Casting through void* converts the FARPROC to the slot's own function-pointer type; a missing
  // export stores null.
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

bool ReadProcessTokenGroups(std::vector<std::uint8_t>& groups) {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
  if (size == 0) return false;
  // An allocation failure is turned into false, so this reader reports every failure the same way.
  try {
    groups.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The second call passes size as both the buffer length and the returned count.
  return ::GetTokenInformation(token.get(), TokenGroups, groups.data(), size, &size) != FALSE;
}

void KsUtilClient::Init() {
  dllName = kLibraryFileName;
  // Releases a library that an earlier Load left held, before the slots are emptied.
  module.reset();
  _clearEntryPoints();
}

std::uint32_t KsUtilClient::Load() {
  // The specific code of the last failed attempt is dropped; callers only ever see
  // ERROR_MOD_NOT_FOUND.
  if (!_loadFromKnownPlaces()) return ERROR_MOD_NOT_FOUND;
  // A missing export still lets Load return 0, with that slot left null.
  ResolveExports();
  return 0;
}

bool KsUtilClient::_loadFromKnownPlaces() {
  // A null folder means the executable's own folder; the returned code is used only as success or
  // failure.
  if (LoadFromFolder(nullptr) == 0) return true;

  const std::wstring stored = ReadPlatformText(kStoredFolderValue, kStoredFolderCapacity);
  // Skipped when the stored value is missing, not REG_SZ, or empty.
  if (!stored.empty() && LoadFromFolder(stored.c_str()) == 0) return true;

  wchar_t platform[MAX_PATH] = {};
  // Without a platform folder neither remaining candidate can be built, so the search ends here.
  if (GetPlatformFolder(platform) != 0 || platform[0] == L'\0') return false;
  // The platform folder already ends with a backslash, so "C:\P\" becomes "C:\P\ksutil".
  const std::wstring versionFolders = std::wstring(platform) + kVersionFoldersName;
  wchar_t found[MAX_PATH] = {};
  if (FindHighestVersionFolder(versionFolders.c_str(), found) && LoadFromFolder(found) == 0) {
    // The found folder is remembered only when the token has Administrators enabled, since the
    // value lives under HKEY_LOCAL_MACHINE; other processes search again on their next load.
    if (IsAdministratorsMember()) StoreFolder(found);
    return true;
  }
  // Last resort: the library directly inside the platform folder; if this fails too, Load fails.
  return LoadFromFolder(platform) == 0;
}

void KsUtilClient::Free() {
  module.reset();
  _clearEntryPoints();
}

std::uint32_t KsUtilClient::LoadFromFolder(const wchar_t* folder) {
  std::wstring path;
  if (!IsEmpty(folder)) {
    path = folder;
    // A separator is added only when it is missing, so "C:\A" and "C:\A\" produce the same path.
    if (path.back() != L'\\') path += L'\\';
  } else {
    std::wstring programName;
    // On failure the thread's error is returned, or ERROR_BAD_PATHNAME when the thread has none
    // set.
    if (!getModuleDirectoryAndName(nullptr, path, true, programName)) return LastErrorOr(ERROR_BAD_PATHNAME);
  }
  path += dllName;

  // Testing for the file first makes a missing file report ERROR_FILE_NOT_FOUND instead of the
  // loader's error.
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
  HMODULE loaded = nullptr;
  // GetModuleHandleExW with flags 0 adds a reference to an already loaded module, so releasing it
  // later is balanced just as it is for a LoadLibraryW reference.
  if (::GetModuleHandleExW(0, path.c_str(), &loaded) && loaded != nullptr) {
    module.reset(loaded);
    return 0;
  }
  loaded = ::LoadLibraryW(path.c_str());
  if (loaded == nullptr) return LastErrorOr(ERROR_MOD_NOT_FOUND);
  module.reset(loaded);
  return 0;
}

void KsUtilClient::ResolveExports() {
  // Without a module the slots keep whatever values they hold.
  if (!module) return;
  ResolveExport(module.get(), "KsCreateTask", KsCreateTask);
  ResolveExport(module.get(), "KsDeleteTask", KsDeleteTask);
  ResolveExport(module.get(), "KsGetMachineID", KsGetMachineID);
}

bool KsUtilClient::FindHighestVersionFolder(const wchar_t* folder, wchar_t* out) {
  if (IsEmpty(folder) || out == nullptr) return false;
  // The wildcard lets the file system prefilter names with three commas; ParseVersion still checks
  // each name.
  const std::wstring pattern = std::wstring(folder) + L"\\*,*,*,*";
  WIN32_FIND_DATAW entry = {};
  UniqueFindHandle search(::FindFirstFileW(pattern.c_str(), &entry));
  if (!search) return false;

  bool found = false;
  Version best = {};
  std::wstring bestName;
  do {
    Version version = {};
    // The attributes must equal FILE_ATTRIBUTE_DIRECTORY exactly, so a directory that also carries
    // another flag, such as hidden or read-only, is skipped.
    if (entry.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY || entry.cFileName[0] == L'\0' ||
        !ParseVersion(entry.cFileName, version)) {
      continue;
    }
    // std::array compares element by element, so 2,0,0,0 beats 1,9,9,9; the strict > keeps the
    // first of equal versions.
    if (!found || version > best) {
      found = true;
      best = version;
      bestName = entry.cFileName;
    }
  } while (::FindNextFileW(search.get(), &entry));

  // out is written only when a folder qualified and the joined path fits, which leaves it
  // untouched otherwise.
  return found && CopyPath(std::wstring(folder) + L"\\" + bestName, out);
}

bool KsUtilClient::IsAdministratorsMember() const {
  std::vector<std::uint8_t> buffer;
  // The size check guarantees that GroupCount itself lies inside the buffer.
  if (readTokenGroups_ == nullptr || !readTokenGroups_(buffer) || buffer.size() < sizeof(TOKEN_GROUPS)) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  // Rejects a count whose entries would not fit in the bytes after the Groups offset, so the loop
  // never reads past the buffer.
  if (groups->GroupCount > (buffer.size() - offsetof(TOKEN_GROUPS, Groups)) / sizeof(SID_AND_ATTRIBUTES)) {
    return false;
  }

  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  // Holds the built S-1-5-32-544 SID that each group entry is compared against.
  UniqueSid administrators;
  if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, administrators.put())) {
    return false;
  }
  const SID_AND_ATTRIBUTES* entries = groups->Groups;
  for (DWORD index = 0; index < groups->GroupCount; ++index) {
    if (entries[index].Sid != nullptr && ::EqualSid(entries[index].Sid, administrators.get())) {
      // Only the first matching entry decides; if that entry lacks SE_GROUP_ENABLED, the result is
      // false.
      return (entries[index].Attributes & SE_GROUP_ENABLED) != 0;
    }
  }
  return false;
}

std::uint32_t KsUtilClient::GetPlatformFolder(wchar_t* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  // Cleared first, so the early failure returns leave out empty.
  out[0] = L'\0';

  // Unquoting happens before the empty test, so a value holding only a quote also falls back to
  // Common Files.
  std::wstring folder = Unquoted(ReadPlatformText(kPlatformFolderValue, kPlatformValueCapacity));
  if (folder.empty()) {
    wchar_t commonFiles[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, commonFiles)) ||
        commonFiles[0] == L'\0') {
      return ERROR_NO_DATA;
    }
    folder = std::wstring(commonFiles) + kPlatformBelowCommonFiles;
  }
  if (folder.back() != L'\\') folder += L'\\';
  if (!CopyPath(folder, out)) return ERROR_INSUFFICIENT_BUFFER;

  // Converting in place is allowed; the conversion fails for a folder that does not exist, so
  // success means the folder is present.
  if (::GetShortPathNameW(out, out, MAX_PATH) == 0) {
    const std::uint32_t error = LastErrorOr(ERROR_PATH_NOT_FOUND);
    // The long path copied in earlier is wiped, so out is empty on this failure as well.
    out[0] = L'\0';
    return error;
  }
  return 0;
}

void KsUtilClient::_clearEntryPoints() {
  // Init and Free both call this, so no slot keeps pointing into a library that was released.
  KsCreateTask = nullptr;
  KsDeleteTask = nullptr;
  KsGetMachineID = nullptr;
}

}  // namespace Zephrane

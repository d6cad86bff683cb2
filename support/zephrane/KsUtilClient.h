#pragma once

#include "support/zephrane/TaskDescriptor.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <cstdint>
#include <vector>

namespace Zephrane {

// Fills groups with the TOKEN_GROUPS record of the process token; false on any failure.
using TokenGroupsReader = bool (*)(std::vector<std::uint8_t>& groups);
bool ReadProcessTokenGroups(std::vector<std::uint8_t>& groups);

// Finds the vendor's utility library KsUtil.dll on the machine, loads it and binds its exports, for the length of
// one operation of its user: Init, Load, calls through the entry points, Free. Each user makes its own client; one
// thread uses a client at a time, and clients share nothing. Writes no log records: users log its codes.
//
// Where Load looks, the first location that loads winning: the executable's own folder; the folder stored as HKLM
// "SOFTWARE\Kestrane\Platform" value "ksutil64_install_dir" (a non-empty REG_SZ only); the highest-version
// subfolder of the platform folder's "ksutil" folder, whose short path is then stored as that value when the
// process token has the Administrators group enabled; the platform folder itself.
class KsUtilClient {
 public:
  // The three exports this system calls. The task exports return non-zero when done, KsGetMachineID 0 on success.
  using KsCreateTaskFn = std::int32_t (*)(const wchar_t* taskName, const TaskDescriptor* descriptor);
  using KsDeleteTaskFn = std::int32_t (*)(const wchar_t* taskName);
  using KsGetMachineIDFn = std::uint32_t (*)(wchar_t* hardwareId, std::uint32_t hardwareIdCount, wchar_t* softwareId,
                                             std::uint32_t softwareIdCount);

  KsUtilClient() : KsUtilClient(&ReadProcessTokenGroups) {}
  // readTokenGroups supplies the groups that IsAdministratorsMember walks.
  explicit KsUtilClient(TokenGroupsReader readTokenGroups) : readTokenGroups_(readTokenGroups) {}

  // Names the library and empties the client, freeing a library it still held. Comes before Load.
  void Init();

  // Finds and loads the library and resolves its exports. 0 on success; 126 (ERROR_MOD_NOT_FOUND) when no location
  // yields a library that loads, with every entry point left null. The codes of single attempts are not passed on.
  std::uint32_t Load();

  // Gives back the library's reference, when one is held, and empties the entry points. The destructor does the
  // same for a client that was not freed.
  void Free();

  // Loads dllName from folder, or from the executable's folder when folder is null or empty; a library the
  // process has loaded from that path already is taken with one more reference. 0, 2 when the file does not exist,
  // else the loader's error.
  std::uint32_t LoadFromFolder(const wchar_t* folder);

  // Binds each export this system calls into its slot; a missing export leaves its slot null. Nothing without a
  // library.
  void ResolveExports();

  // out (MAX_PATH units) receives folder, a backslash and the name of folder's subfolder named by the highest
  // version "a,b,c,d" (four decimal numbers within 32 bits, compared in order; what follows the fourth number is
  // not read). Only plain folders count (attributes exactly FILE_ATTRIBUTE_DIRECTORY); of equal versions the one
  // enumerated first wins. False, with out untouched, when none qualifies, on bad arguments, or when the path does
  // not fit.
  static bool FindHighestVersionFolder(const wchar_t* folder, wchar_t* out);

  // Whether the token groups list the built-in Administrators group (S-1-5-32-544), the first such entry being
  // enabled. Any failure gives false.
  bool IsAdministratorsMember() const;

  // The vendor's platform folder in short form, ending with a backslash, into out (MAX_PATH units): HKLM
  // "SOFTWARE\Kestrane\Platform" value "CommonFiles Dir64" (a REG_SZ; a leading double quote is dropped, and with
  // it a matching trailing one), or, when that gives no text, the Common Files folder and "\Kestrane\Platform".
  // 0; 87 for a null out; 232 when the Common Files folder is unknown; 122 when the path does not fit; else the
  // error of the short-path conversion (2 or 3 for a folder that does not exist). out is empty on failure.
  static std::uint32_t GetPlatformFolder(wchar_t* out);

  static constexpr const wchar_t* kLibraryFileName = L"KsUtil.dll";

  const wchar_t* dllName = kLibraryFileName;
  UniqueModule module;
  KsCreateTaskFn KsCreateTask = nullptr;
  KsDeleteTaskFn KsDeleteTask = nullptr;
  KsGetMachineIDFn KsGetMachineID = nullptr;

 private:
  bool _loadFromKnownPlaces();
  void _clearEntryPoints();

  TokenGroupsReader readTokenGroups_;
};

}  // namespace Zephrane

// The utility-library client against copies of the stand-in laid out in a scratch folder, with the platform key's
// values of the prefix pointing there.

#include "support/zephrane/KsUtilClient.h"
#include "support/zephrane/ProcessHelpers.h"
#include "tests/harness/KsUtilStandIn.h"
#include "tests/harness/ScopedRegistryValue.h"
#include "tests/harness/ScratchFolder.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Zephrane::KsUtilClient;

// Both registry values that the client reads and writes sit under this key in HKEY_LOCAL_MACHINE.
constexpr wchar_t kPlatformKey[] = L"SOFTWARE\\Kestrane\\Platform";
// The value Load returns when no location yields the library, the system's "module not found"
// code.
constexpr std::uint32_t kModNotFound = 126;

// Comparing short forms makes long and short spellings of one folder equal; a folder without a
// short form fails the test.
std::wstring ShortPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  EXPECT_TRUE(length > 0 && length < MAX_PATH) << "no short path for an existing folder";
  return buffer;
}

// Asks getModuleDirectoryAndName for the folder the module was loaded from; the name it also
// returns is not used.
std::wstring LoadedFolder(HMODULE module) {
  std::wstring folder;
  std::wstring name;
  EXPECT_TRUE(getModuleDirectoryAndName(module, folder, false, name));
  return folder;
}

// GetModuleHandleW does not add a reference, so it shows whether the library at that path is still
// mapped without changing that.
bool IsLoaded(const std::wstring& libraryPath) { return ::GetModuleHandleW(libraryPath.c_str()) != nullptr; }

void MakeFolder(const std::wstring& path) { ASSERT_EQ(createDirectoryRecursive(path.c_str()), 0u) << "folder"; }

// A file named like the library that is no library.
void PutNonLibrary(const std::wstring& folder) {
  MakeFolder(folder);
  // Loading this text file as a library fails, so the client has to move on to the next location.
  std::ofstream((folder + L"\\KsUtil.dll").c_str(), std::ios::binary) << "not a portable executable";
}

class KsUtilClientTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::wstring& relative) const { return scratch_.PathOf(relative); }
  // missingExport names one export the installed copy leaves out; empty means all exports are
  // present.
  void PutLibrary(const std::wstring& relative, const std::wstring& missingExport = std::wstring()) const {
    ASSERT_TRUE(test::InstallKsUtil(Path(relative), std::wstring(), missingExport));
  }
  // The scratch folder's "Platform" folder becomes the platform folder.
  void UseScratchPlatform() {
    MakeFolder(Path(L"Platform"));
    // Points "CommonFiles Dir64" at the scratch folder, so the search never touches the machine's
    // real platform folder.
    platformFolder_.SetString(Path(L"Platform"));
  }

  test::ScratchFolder scratch_{L"ksutil_client"};
  // The value the client reads first and may write with the folder it loaded from.
  test::ScopedRegistryValue storedFolder_{HKEY_LOCAL_MACHINE, kPlatformKey, L"ksutil64_install_dir"};
  test::ScopedRegistryValue platformFolder_{HKEY_LOCAL_MACHINE, kPlatformKey, L"CommonFiles Dir64"};
};

// Where the library is found. Folders are relative to the scratch folder, whose "Platform" folder is the platform
// folder; "stored" is what "ksutil64_install_dir" names before the load.
struct SearchCase {
  const char* name;
  // Folders that receive a working copy of the library.
  std::vector<const wchar_t*> libraries;
  std::vector<const wchar_t*> nonLibraries;  // hold a KsUtil.dll that is no library
  std::vector<const wchar_t*> emptyFolders;
  const wchar_t* stored;       // null: no value
  // Registry type for the stored value; the cases show that only REG_SZ is honoured.
  DWORD storedType;
  const wchar_t* loadedFrom;   // null: nowhere, 126
  const wchar_t* storedAfter;  // the folder whose short path the value names afterwards; null: as before
};

// Lets gtest print the case name in failure messages.
void PrintTo(const SearchCase& search, std::ostream* out) { *out << search.name; }

class KsUtilSearchTest : public KsUtilClientTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(KsUtilSearchTest, LoadsFromTheFirstLocationThatYieldsTheLibrary) {
  const SearchCase& search = GetParam();
  UseScratchPlatform();
  for (const wchar_t* folder : search.libraries) PutLibrary(folder);
  for (const wchar_t* folder : search.nonLibraries) PutNonLibrary(Path(folder));
  for (const wchar_t* folder : search.emptyFolders) MakeFolder(Path(folder));
  if (search.stored != nullptr) {
    const std::wstring stored = Path(search.stored);
    // The byte count includes the terminating null character.
    storedFolder_.Set(search.storedType, stored.c_str(), static_cast<DWORD>((stored.size() + 1) * sizeof(wchar_t)));
  }

  KsUtilClient client;
  // Init runs before Load in every test.
  client.Init();
  if (search.loadedFrom == nullptr) {
    // A failed search leaves the module empty and all three function pointers null.
    EXPECT_EQ(client.Load(), kModNotFound);
    EXPECT_FALSE(client.module);
    EXPECT_EQ(client.KsCreateTask, nullptr);
    EXPECT_EQ(client.KsDeleteTask, nullptr);
    EXPECT_EQ(client.KsGetMachineID, nullptr);
  } else {
    ASSERT_EQ(client.Load(), 0u);
    ASSERT_TRUE(client.module);
    // Folders below the platform folder are reached through its short form.
    EXPECT_EQ(ShortPath(LoadedFolder(client.module.get())), ShortPath(Path(search.loadedFrom)));
    EXPECT_NE(client.KsCreateTask, nullptr);
    EXPECT_NE(client.KsDeleteTask, nullptr);
    EXPECT_NE(client.KsGetMachineID, nullptr);
  }
  // Worked out before Free so the check below knows which file to look for.
  const std::wstring loadedPath = search.loadedFrom ? Path(search.loadedFrom) + L"\\KsUtil.dll" : std::wstring();
  client.Free();
  EXPECT_FALSE(client.module);
  if (!loadedPath.empty()) {
    // The client was the only one to load this copy, so freeing it must unmap it.
    EXPECT_FALSE(IsLoaded(loadedPath)) << "Free gave back the only reference";
  }

  // Three outcomes: the value now names the short path of the folder used, or a REG_SZ stored
  // value is left as it was, or no value exists at all.
  const std::optional<std::wstring> storedAfter = storedFolder_.String();
  if (search.storedAfter != nullptr) {
    EXPECT_EQ(storedAfter, ShortPath(Path(search.storedAfter)));
  } else if (search.stored != nullptr && search.storedType == REG_SZ) {
    EXPECT_EQ(storedAfter, Path(search.stored)) << "the stored folder is left as it was";
  } else {
    EXPECT_EQ(storedAfter, std::nullopt) << "nothing is stored";
  }
}

// From the cases, a REG_SZ stored value is tried first. Then only the highest-numbered folder
// under Platform\ksutil is tried, and then the platform folder itself. Only a load from a version
// folder writes the stored value. For example, with the library in 1,0,0,0 and an empty 2,0,0,0,
// only 2,0,0,0 is tried, so the library comes from Platform and nothing is stored.
INSTANTIATE_TEST_SUITE_P(
    Locations, KsUtilSearchTest,
    ::testing::Values(
        SearchCase{"StoredFolderBeforeVersionFolders",
                   {L"stored", L"Platform\\ksutil\\2,0,0,0", L"Platform"}, {}, {}, L"stored", REG_SZ, L"stored",
                   nullptr},
        SearchCase{"StoredFolderWithoutTheLibrary",
                   {L"Platform\\ksutil\\1,0,0,0"}, {}, {L"stored"}, L"stored", REG_SZ, L"Platform\\ksutil\\1,0,0,0",
                   L"Platform\\ksutil\\1,0,0,0"},
        SearchCase{"StoredFileThatIsNoLibrary",
                   {L"Platform\\ksutil\\1,0,0,0"}, {L"stored"}, {}, L"stored", REG_SZ, L"Platform\\ksutil\\1,0,0,0",
                   L"Platform\\ksutil\\1,0,0,0"},
        SearchCase{"StoredValueOfAnotherType",
                   {L"stored", L"Platform\\ksutil\\1,0,0,0"}, {}, {}, L"stored", REG_EXPAND_SZ,
                   L"Platform\\ksutil\\1,0,0,0", L"Platform\\ksutil\\1,0,0,0"},
        SearchCase{"HighestVersionByNumbers",
                   {L"Platform\\ksutil\\1,0,0,9", L"Platform\\ksutil\\1,2,0,0", L"Platform\\ksutil\\1,10,0,0"}, {},
                   {}, nullptr, REG_SZ, L"Platform\\ksutil\\1,10,0,0", L"Platform\\ksutil\\1,10,0,0"},
        SearchCase{"OnlyTheHighestVersionIsTried",
                   {L"Platform\\ksutil\\1,0,0,0", L"Platform"}, {}, {L"Platform\\ksutil\\2,0,0,0"}, nullptr, REG_SZ,
                   L"Platform", nullptr},
        SearchCase{"HighestVersionHoldsNoLibrary",
                   {L"Platform"}, {L"Platform\\ksutil\\2,0,0,0"}, {}, nullptr, REG_SZ, L"Platform", nullptr},
        SearchCase{"PlatformFolderItself", {L"Platform"}, {}, {L"Platform\\ksutil"}, nullptr, REG_SZ, L"Platform",
                   nullptr},
        SearchCase{"Nowhere", {}, {L"Platform"}, {L"stored", L"Platform\\ksutil\\1,0,0,0"}, L"stored", REG_SZ,
                   nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST_F(KsUtilClientTest, NotElevatedLoadsFromAVersionFolderButStoresNothing) {
  UseScratchPlatform();
  PutLibrary(L"Platform\\ksutil\\1,0,0,0");
  // The injected reader stands in for reading the process token's groups.
  KsUtilClient client([](std::vector<std::uint8_t>& groups) {
    // A zeroed TOKEN_GROUPS has a GroupCount of zero, so the token has no Administrators entry and
    // Load takes the path for a caller who is not elevated.
    groups.assign(sizeof(TOKEN_GROUPS), 0);  // a token without groups
    return true;
  });
  client.Init();
  ASSERT_EQ(client.Load(), 0u);
  EXPECT_EQ(ShortPath(LoadedFolder(client.module.get())), ShortPath(Path(L"Platform\\ksutil\\1,0,0,0")));
  client.Free();
  // Without Administrators membership, a load from a version folder still succeeds but writes no
  // value.
  EXPECT_EQ(storedFolder_.String(), std::nullopt);
}

// A library the process had loaded before keeps its own reference: the client takes one and gives back one.
TEST_F(KsUtilClientTest, FreeBalancesTheReferenceToALibraryAlreadyLoaded) {
  PutLibrary(L"stored");
  const std::wstring library = Path(L"stored\\KsUtil.dll");
  // This load holds its own reference, so after the client's Free the library must still be
  // mapped.
  Zephrane::UniqueModule earlier(::LoadLibraryW(library.c_str()));
  ASSERT_TRUE(earlier);
  storedFolder_.SetString(Path(L"stored"));

  KsUtilClient client;
  client.Init();
  ASSERT_EQ(client.Load(), 0u);
  // Loading a library that is already mapped returns the same handle.
  EXPECT_EQ(client.module.get(), earlier.get());
  client.Free();
  EXPECT_TRUE(IsLoaded(library)) << "the client gave back a reference it did not take";
  earlier.reset();
  // Once the earlier reference goes, the library unmaps, which shows the client gave back what it
  // took.
  EXPECT_FALSE(IsLoaded(library)) << "the client kept a reference";
}

TEST_F(KsUtilClientTest, AMissingExportLeavesOnlyItsSlotEmpty) {
  // The copy lacks KsGetMachineID, yet Load still succeeds and fills the other two pointers.
  PutLibrary(L"stored", L"KsGetMachineID");
  storedFolder_.SetString(Path(L"stored"));
  KsUtilClient client;
  client.Init();
  ASSERT_EQ(client.Load(), 0u);
  EXPECT_NE(client.KsCreateTask, nullptr);
  EXPECT_NE(client.KsDeleteTask, nullptr);
  EXPECT_EQ(client.KsGetMachineID, nullptr);
}

class VersionFolderTest : public ::testing::Test {
 protected:
  // Returns the found folder's full path, or an empty string when the search reports nothing.
  std::wstring Find() const {
    wchar_t found[MAX_PATH] = L"untouched";
    return KsUtilClient::FindHighestVersionFolder(scratch_.Path().c_str(), found) ? found : L"";
  }
  std::wstring PathOf(const std::wstring& name) const { return scratch_.PathOf(name); }
  void MakeFolders(std::initializer_list<const wchar_t*> names) const {
    for (const wchar_t* name : names) MakeFolder(PathOf(name));
  }

  test::ScratchFolder scratch_{L"ksutil_versions"};
};

TEST_F(VersionFolderTest, ComparesTheFourPartsAsNumbers) {
  // Parts compare as numbers, one at a time: 1,10,0,0 beats 1,2,3,4294967295 because 10 > 2 in the
  // second part, and 1,2,0,0 beats 1,0,0,9.
  MakeFolders({L"1,0,0,9", L"1,2,0,0", L"1,10,0,0", L"1,2,3,4294967295", L"0,99,99,99"});
  EXPECT_EQ(Find(), PathOf(L"1,10,0,0"));
  // 4294967295, the largest 32-bit value, is still accepted, and a higher first part wins over
  // everything else.
  MakeFolders({L"4294967295,0,0,0"});
  EXPECT_EQ(Find(), PathOf(L"4294967295,0,0,0"));
}

TEST_F(VersionFolderTest, SkipsWhatIsNoPlainFolderWithAFourPartName) {
  // Skipped names have three parts, a letter, an empty part or a leading letter. 4294967296 is
  // skipped because it does not fit in 32 bits.
  MakeFolders({L"1,2,0,0", L"9,9,9", L"9,a,9,9", L",9,9,9", L"9,,9,9", L"4294967296,0,0,0", L"a9,9,9,9"});
  // A file with a valid version name is skipped, since only folders count.
  std::ofstream(PathOf(L"9,0,0,0").c_str()) << "a file";
  MakeFolder(PathOf(L"8,0,0,0"));
  // A hidden folder is skipped even with a valid name; the next line checks that the attribute
  // really took.
  ASSERT_TRUE(::SetFileAttributesW(PathOf(L"8,0,0,0").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(::GetFileAttributesW(PathOf(L"8,0,0,0").c_str()), DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(Find(), PathOf(L"1,2,0,0"));
}

TEST_F(VersionFolderTest, ReadsNothingAfterTheFourthNumber) {
  MakeFolders({L"1,0,0,0", L"2,0,0,0 old"});
  EXPECT_EQ(Find(), PathOf(L"2,0,0,0 old"));
}

TEST_F(VersionFolderTest, EqualVersionsKeepTheOneEnumeratedFirst) {
  // Leading zeros give the same value, so all three tie; the test asks the file system which name
  // it lists first and expects that one.
  MakeFolders({L"1,2,0,0", L"1,02,0,0", L"1,002,0,0"});
  WIN32_FIND_DATAW first = {};
  Zephrane::UniqueFindHandle search(::FindFirstFileW(PathOf(L"*,*,*,*").c_str(), &first));
  ASSERT_TRUE(search);
  EXPECT_EQ(Find(), PathOf(first.cFileName));
}

TEST_F(VersionFolderTest, NothingToFindLeavesTheOutputUntouched) {
  MakeFolders({L"1,2,3", L"readme"});
  wchar_t found[MAX_PATH] = L"untouched";
  // No four-part folder, a missing folder, an empty path and a null path all report false without
  // writing to found.
  EXPECT_FALSE(KsUtilClient::FindHighestVersionFolder(scratch_.Path().c_str(), found));
  EXPECT_FALSE(KsUtilClient::FindHighestVersionFolder(PathOf(L"missing").c_str(), found));
  EXPECT_FALSE(KsUtilClient::FindHighestVersionFolder(L"", found));
  EXPECT_FALSE(KsUtilClient::FindHighestVersionFolder(nullptr, found));
  EXPECT_STREQ(found, L"untouched");
  MakeFolders({L"1,0,0,0"});
  // A null output buffer fails even when a valid version folder exists.
  EXPECT_FALSE(KsUtilClient::FindHighestVersionFolder(scratch_.Path().c_str(), nullptr));
}

class PlatformFolderTest : public KsUtilClientTest {
 protected:
  // The Common Files folder's "Kestrane\Platform", made for the test when missing and then removed again.
  std::wstring DefaultPlatform() {
    wchar_t commonFiles[MAX_PATH] = {};
    // The fallback folder is built from the system's Common Files folder.
    EXPECT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, commonFiles), S_OK);
    const std::wstring platform = std::wstring(commonFiles) + L"\\Kestrane\\Platform";
    if (::GetFileAttributesW(platform.c_str()) == INVALID_FILE_ATTRIBUTES) {
      MakeFolder(platform);
      // Remembered only when the test created it, so TearDown never removes a folder that existed
      // before.
      madeDefault_ = platform;
    }
    return platform;
  }
  void TearDown() override {
    // RemoveDirectoryW removes only an empty folder.
    if (!madeDefault_.empty()) ::RemoveDirectoryW(madeDefault_.c_str());
  }

  std::uint32_t Read(std::wstring& folder) const {
    // The marker text shows whether GetPlatformFolder wrote to the buffer; the failing case
    // expects it cleared to empty.
    wchar_t out[MAX_PATH] = L"untouched";
    const std::uint32_t code = KsUtilClient::GetPlatformFolder(out);
    folder = out;
    return code;
  }

  std::wstring madeDefault_;
};

struct StoredPlatform {
  const char* name;
  const wchar_t* before;  // around the scratch platform folder's path
  const wchar_t* after;
};

void PrintTo(const StoredPlatform& value, std::ostream* out) { *out << value.name; }

class PlatformValueTest : public PlatformFolderTest, public ::testing::WithParamInterface<StoredPlatform> {};

TEST_P(PlatformValueTest, GivesTheShortFolderWithOneTrailingBackslash) {
  MakeFolder(Path(L"Platform"));
  // Wraps the scratch path in each quoting and backslash variant. Every variant must come back as
  // the short path with exactly one trailing backslash.
  platformFolder_.SetString(GetParam().before + Path(L"Platform") + GetParam().after);
  std::wstring folder;
  EXPECT_EQ(Read(folder), 0u);
  EXPECT_EQ(folder, ShortPath(Path(L"Platform") + L"\\"));
  EXPECT_EQ(folder.back(), L'\\');
}

INSTANTIATE_TEST_SUITE_P(Values, PlatformValueTest,
                         ::testing::Values(StoredPlatform{"Plain", L"", L""},
                                           StoredPlatform{"TrailingBackslash", L"", L"\\"},
                                           StoredPlatform{"LeadingQuote", L"\"", L""},
                                           StoredPlatform{"Quoted", L"\"", L"\""},
                                           StoredPlatform{"QuotedWithBackslash", L"\"", L"\\\""}),
                         [](const ::testing::TestParamInfo<StoredPlatform>& info) { return info.param.name; });

TEST_F(PlatformFolderTest, WithoutAUsableValueTakesTheCommonFilesFolder) {
  const std::wstring expected = ShortPath(DefaultPlatform() + L"\\");
  std::wstring folder;
  EXPECT_EQ(Read(folder), 0u) << "no value";
  EXPECT_EQ(folder, expected);

  // An empty value, or one holding only a pair of quotes, counts as unusable and falls back to
  // Common Files.
  for (const wchar_t* text : {L"", L"\"\""}) {
    platformFolder_.SetString(text);
    EXPECT_EQ(Read(folder), 0u) << "value \"" << text << "\"";
    EXPECT_EQ(folder, expected);
  }
  const std::wstring expandable = Path(L"Platform");
  MakeFolder(expandable);
  // A REG_EXPAND_SZ value is ignored even though it names an existing folder; the size is in
  // bytes, two per character, including the terminator.
  platformFolder_.Set(REG_EXPAND_SZ, expandable.c_str(), static_cast<DWORD>((expandable.size() + 1) * 2));
  EXPECT_EQ(Read(folder), 0u) << "a value of another type";
  EXPECT_EQ(folder, expected);
}

TEST_F(PlatformFolderTest, AFolderThatDoesNotExistFailsWithAnEmptyOutput) {
  platformFolder_.SetString(Path(L"Missing\\Platform"));
  std::wstring folder;
  const std::uint32_t code = Read(folder);
  // Either not-found code is accepted for a missing folder.
  EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
  EXPECT_EQ(folder, L"");
  // A null output buffer yields 87, the system's invalid-parameter code.
  EXPECT_EQ(KsUtilClient::GetPlatformFolder(nullptr), 87u);
}

// Token groups made up for one test: each entry a SID and its attributes.
struct Group {
  WELL_KNOWN_SID_TYPE sid;
  DWORD attributes;
};

// Shared with ReadMadeUpGroups, which is passed as a plain function pointer and so cannot capture
// the case's groups.
std::vector<Group> g_groups;
// Room for eight SIDs; the cases use at most two. Entries point into this array, so the SIDs
// outlive the reader call.
BYTE g_sids[8][SECURITY_MAX_SID_SIZE];

bool ReadMadeUpGroups(std::vector<std::uint8_t>& buffer) {
  // The zeroed buffer holds the header up to Groups plus one entry more than there are groups. For
  // two groups, that is the offset plus three SID_AND_ATTRIBUTES.
  buffer.assign(offsetof(TOKEN_GROUPS, Groups) + (g_groups.size() + 1) * sizeof(SID_AND_ATTRIBUTES), 0);
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  groups->GroupCount = static_cast<DWORD>(g_groups.size());
  SID_AND_ATTRIBUTES* entries = groups->Groups;
  for (std::size_t index = 0; index < g_groups.size(); ++index) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    // A SID that cannot be built makes the reader fail, which the client must treat as no
    // membership.
    if (!::CreateWellKnownSid(g_groups[index].sid, nullptr, g_sids[index], &size)) return false;
    entries[index].Sid = g_sids[index];
    entries[index].Attributes = g_groups[index].attributes;
  }
  return true;
}

struct Membership {
  const char* name;
  std::vector<Group> groups;
  bool member;
};

void PrintTo(const Membership& membership, std::ostream* out) { *out << membership.name; }

class AdministratorsTest : public ::testing::TestWithParam<Membership> {};

TEST_P(AdministratorsTest, TheFirstAdministratorsEntryMustBeEnabled) {
  // Set before the client is built, because the reader reads g_groups when IsAdministratorsMember
  // calls it.
  g_groups = GetParam().groups;
  EXPECT_EQ(KsUtilClient(&ReadMadeUpGroups).IsAdministratorsMember(), GetParam().member);
}

// Flags of an ordinary enabled group; the deny-only flag below marks an Administrators entry that
// grants nothing.
constexpr DWORD kEnabled = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_MANDATORY;
constexpr DWORD kDenyOnly = SE_GROUP_USE_FOR_DENY_ONLY;

// FirstEntryDecides shows only the first Administrators entry is checked: deny-only there means no
// member, even with an enabled second entry.
INSTANTIATE_TEST_SUITE_P(
    Groups, AdministratorsTest,
    ::testing::Values(
        Membership{"Enabled", {{WinWorldSid, kEnabled}, {WinBuiltinAdministratorsSid, kEnabled}}, true},
        Membership{"EnabledAlone", {{WinBuiltinAdministratorsSid, SE_GROUP_ENABLED}}, true},
        Membership{"DenyOnly", {{WinWorldSid, kEnabled}, {WinBuiltinAdministratorsSid, kDenyOnly}}, false},
        Membership{"FirstEntryDecides",
                   {{WinBuiltinAdministratorsSid, kDenyOnly}, {WinBuiltinAdministratorsSid, kEnabled}}, false},
        Membership{"NotListed", {{WinWorldSid, kEnabled}, {WinBuiltinUsersSid, kEnabled}}, false},
        Membership{"NoGroups", {}, false}),
    [](const ::testing::TestParamInfo<Membership>& info) { return info.param.name; });

TEST(AdministratorsTokenTest, AReaderThatFailsMeansNoMember) {
  // A reader that fails means no member.
  EXPECT_FALSE(KsUtilClient([](std::vector<std::uint8_t>&) { return false; }).IsAdministratorsMember());
  EXPECT_FALSE(KsUtilClient([](std::vector<std::uint8_t>& groups) {
                 // A two-byte buffer is too short even for GroupCount, and it also means no
                 // member.
                 groups.assign(2, 0);  // shorter than a group list
                 return true;
               }).IsAdministratorsMember());
}

// Wine runs every program elevated.
TEST(AdministratorsTokenTest, TheProcessTokenUnderWineIsElevated) {
  // The default constructor reads the real process token.
  EXPECT_TRUE(KsUtilClient().IsAdministratorsMember());
}

}  // namespace

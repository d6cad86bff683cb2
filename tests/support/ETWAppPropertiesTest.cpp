#include "support/etwlogging/ETWAppProperties.h"

#include "support/etwlogging/CETWLogging.h"
#include "support/zephrane/CObfuscatedRegKey.h"
#include "support/zephrane/CRegKey.h"
#include "tests/harness/RegistryScratchKey.h"
#include "tests/harness/ScopedRegistryPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ETWLogging::internal::ETWAppProperties;

// {11111111-2222-3333-4444-555566667777}
constexpr GUID kStoredSessionGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
// {A1B2C3D4-0000-1111-2222-333344445555}
constexpr GUID kStoredProviderGuid = {0xA1B2C3D4, 0x0000, 0x1111, {0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55}};
// {491FB070-54CC-11E0-B8AF-0800200C9A66}
constexpr GUID kTelvarSessionGuid = {0x491FB070, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
constexpr GUID kTelvarProviderGuid = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// Which parts of a stored configuration a test leaves out.
enum Omit : unsigned {
  // Bit flags that can be combined, so kOmitLogPaths | kOmitProviderGuid is 5;
  // WriteStoredConfiguration tests each one alone with &.
  kOmitNothing = 0,
  kOmitLogPaths = 1,
  kOmitControllerKey = 2,
  kOmitProviderGuid = 4,
};

// A failed ASSERT here returns only from this helper, not from the calling test; the calling test
// still runs on and then fails.
void WriteProtected(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* text) {
  Zephrane::CObfuscatedRegKey key;
  ASSERT_EQ(key.Create(root, path.c_str()), 0u);
  ASSERT_EQ(key.SetStringValue(name, text), 0u);
}

// Same as the string overload, but stores a GUID through SetGUIDValue so the loader can read it
// back as a GUID.
void WriteProtected(HKEY root, const std::wstring& path, const wchar_t* name, const GUID& value) {
  Zephrane::CObfuscatedRegKey key;
  ASSERT_EQ(key.Create(root, path.c_str()), 0u);
  ASSERT_EQ(key.SetGUIDValue(name, value), 0u);
}

// The protected values of a stored configuration at root\path.
void WriteStoredConfiguration(HKEY root, const std::wstring& path, unsigned omit = kOmitNothing) {
  // The folders are stored as relative paths; the loader appends them to its data folder, so
  // "\Stored\Logs" under "C:\Data" becomes "C:\Data\Stored\Logs".
  if ((omit & kOmitLogPaths) == 0) {
    WriteProtected(root, path, L"Log Path", L"\\Stored\\Logs");
    WriteProtected(root, path, L"ETL Path", L"\\Stored\\Etl");
  }
  // Leaving this out means the Controller subkey is never created at all, not just left empty.
  if ((omit & kOmitControllerKey) == 0) {
    WriteProtected(root, path + L"\\Controller", L"Controller Path", L"C:\\Controller\\ctl.exe");
    WriteProtected(root, path + L"\\Controller", L"Owner Mutex Name", L"Global\\Stored.Mutex");
  }
  // The Session values are written in every case, so a test can check that they were read before a
  // later failure.
  WriteProtected(root, path + L"\\Session", L"Session ID Guid", kStoredSessionGuid);
  WriteProtected(root, path + L"\\Session", L"Session Name", L"Stored.Session");
  if ((omit & kOmitProviderGuid) == 0) {
    WriteProtected(root, path + L"\\Provider", L"Provider Guid", kStoredProviderGuid);
  } else {
    // Creates the Provider subkey with a plain key and no value in it. This way the load fails
    // because the value is missing, not because the key is.
    Zephrane::CRegKey provider;
    ASSERT_EQ(provider.Create(root, (path + L"\\Provider").c_str()), 0u);
  }
}

class StoredConfigurationTest : public ::testing::Test {
 protected:
  // The expected key paths are built from this name under "SOFTWARE\Kestrane.logging", not from
  // the scratch path the values really come from.
  void SetUp() override { properties_.configName = L"Stored"; }

  bool LoadFromScratch() {
    Zephrane::CRegKey key;
    // Opened for querying only, since the loader just reads. EXPECT is used because ASSERT cannot
    // return from a function that returns bool.
    EXPECT_EQ(key.Open(scratch_.Root(), scratch_.Path().c_str(), KEY_QUERY_VALUE), 0u);
    const bool loaded = properties_.LoadFromRegistry(L"C:\\Data", key);
    EXPECT_EQ(key.GetHandle(), nullptr) << "the handle moves to the protected key";
    return loaded;
  }

  test::RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"EtwConfiguration"};
  ETWAppProperties properties_;
};

TEST_F(StoredConfigurationTest, ReadsEveryProtectedValue) {
  WriteStoredConfiguration(scratch_.Root(), scratch_.Path());
  ASSERT_TRUE(LoadFromScratch());
  EXPECT_EQ(properties_.logPath, L"C:\\Data\\Stored\\Logs");
  EXPECT_EQ(properties_.etlPath, L"C:\\Data\\Stored\\Etl");
  // The ETL file is always etlPath with "\kslogs.etl" appended.
  EXPECT_EQ(properties_.etlFile, L"C:\\Data\\Stored\\Etl\\kslogs.etl");
  EXPECT_EQ(properties_.controllerPath, L"C:\\Controller\\ctl.exe");
  EXPECT_EQ(properties_.ownerMutexName, L"Global\\Stored.Mutex");
  EXPECT_TRUE(IsEqualGUID(properties_.sessionGuid, kStoredSessionGuid));
  EXPECT_EQ(properties_.sessionName, L"Stored.Session");
  EXPECT_TRUE(IsEqualGUID(properties_.providerGuid, kStoredProviderGuid));
  EXPECT_EQ(properties_.configKeyPath, L"SOFTWARE\\Kestrane.logging\\Stored");
  EXPECT_EQ(properties_.controllerKeyPath, L"SOFTWARE\\Kestrane.logging\\Stored\\Controller");
  EXPECT_EQ(properties_.providerKeyPath, L"SOFTWARE\\Kestrane.logging\\Stored\\Provider");
}

TEST_F(StoredConfigurationTest, MissingFoldersTakeTheDefaults) {
  WriteStoredConfiguration(scratch_.Root(), scratch_.Path(), kOmitLogPaths);
  ASSERT_TRUE(LoadFromScratch());
  // With no stored folders, the log path is the data folder plus "\Kestrane\KSLOGS", and the ETL
  // folder is "\ETW" beneath it.
  EXPECT_EQ(properties_.logPath, L"C:\\Data\\Kestrane\\KSLOGS");
  EXPECT_EQ(properties_.etlPath, L"C:\\Data\\Kestrane\\KSLOGS\\ETW");
  EXPECT_EQ(properties_.etlFile, L"C:\\Data\\Kestrane\\KSLOGS\\ETW\\kslogs.etl");
}

TEST_F(StoredConfigurationTest, AMissingProviderGuidFailsAfterTheValuesBeforeIt) {
  WriteStoredConfiguration(scratch_.Root(), scratch_.Path(), kOmitProviderGuid);
  EXPECT_FALSE(LoadFromScratch());
  // The session name was read and kept, while the provider GUID stays all zero. So the loader
  // reads the Session key before the Provider key and stops at the first failure.
  EXPECT_EQ(properties_.sessionName, L"Stored.Session");
  EXPECT_TRUE(IsEqualGUID(properties_.providerGuid, GUID{}));
}

TEST_F(StoredConfigurationTest, AMissingSubKeyFails) {
  WriteStoredConfiguration(scratch_.Root(), scratch_.Path(), kOmitControllerKey);
  EXPECT_FALSE(LoadFromScratch());
  // The Controller key is opened before the provider key path is filled in, so a failure there
  // leaves that path empty.
  EXPECT_TRUE(properties_.providerKeyPath.empty());
}

TEST_F(StoredConfigurationTest, APlainValueIsNotAProtectedOne) {
  WriteStoredConfiguration(scratch_.Root(), scratch_.Path(), kOmitProviderGuid);
  Zephrane::CRegKey provider;
  ASSERT_EQ(provider.Open(scratch_.Root(), scratch_.PathOf(L"Provider").c_str()), 0u);
  // The same GUID text written through a plain key cannot be read back as a protected value, so
  // the load still fails.
  ASSERT_EQ(provider.SetStringValue(L"Provider Guid", L"{A1B2C3D4-0000-1111-2222-333344445555}"), 0u);
  EXPECT_FALSE(LoadFromScratch());
}

TEST(BuiltInConfiguration, TelvarIsBuiltIn) {
  ETWAppProperties properties;
  // A null name selects the built-in Telvar configuration, which needs no stored key; rootKey
  // becomes HKLM.
  ASSERT_TRUE(properties.Load(nullptr));
  EXPECT_EQ(properties.configName, L"Telvar");
  EXPECT_EQ(properties.commonAppData, L"C:\\ProgramData");
  EXPECT_EQ(properties.rootKey, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(properties.configKeyPath, L"SOFTWARE\\Kestrane\\Logging");
  EXPECT_EQ(properties.controllerKeyPath, L"SOFTWARE\\Kestrane\\Logging\\Controller");
  EXPECT_EQ(properties.providerKeyPath, L"SOFTWARE\\Kestrane\\Logging\\Provider");
  EXPECT_EQ(properties.logPath, L"C:\\ProgramData\\Kestrane\\KSLOGS");
  EXPECT_EQ(properties.etlPath, L"C:\\ProgramData\\Kestrane\\KSLOGS\\ETW");
  EXPECT_EQ(properties.etlFile, L"C:\\ProgramData\\Kestrane\\KSLOGS\\ETW\\kslogs.etl");
  EXPECT_EQ(properties.ownerMutexName, L"Global\\Kestrane.{0696D115-BE52-46c3-BFEE-D73A305B6581}");
  EXPECT_TRUE(IsEqualGUID(properties.sessionGuid, kTelvarSessionGuid));
  EXPECT_EQ(properties.sessionName, L"Kestrane.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}");
  EXPECT_TRUE(IsEqualGUID(properties.providerGuid, kTelvarProviderGuid));
  EXPECT_TRUE(properties.controllerPath.empty());

  // A second Load on an object that already holds a configuration is refused. The copy constructor
  // then carries every field across.
  EXPECT_FALSE(properties.Load(L"Telvar")) << "a configuration loads once";
  ETWAppProperties copy(properties);
  EXPECT_EQ(copy.providerKeyPath, properties.providerKeyPath);
  EXPECT_TRUE(IsEqualGUID(copy.providerGuid, kTelvarProviderGuid));
}

TEST(BuiltInConfiguration, OnlyTelvarHasNoStoredKey) {
  ETWAppProperties anyCase;
  // The Telvar name is matched without regard to case, and an empty name counts as Telvar.
  EXPECT_TRUE(anyCase.Load(L"tELVAR"));
  EXPECT_TRUE(IsEqualGUID(anyCase.providerGuid, kTelvarProviderGuid));
  ETWAppProperties empty;
  EXPECT_TRUE(empty.Load(L""));
  EXPECT_EQ(empty.configName, L"Telvar");
  ETWAppProperties other;
  // An unknown name fails to load, but ConfigKeyPath still builds its path from that name.
  EXPECT_FALSE(other.Load(L"CorvaneNoSuchConfiguration"));
  EXPECT_EQ(other.ConfigKeyPath(L"Sub"), L"SOFTWARE\\Kestrane.logging\\CorvaneNoSuchConfiguration\\Sub");
}

// Accepts every call and keeps the control GUID that was registered.
class GuidRecordingTraceAPI : public ETWLogging::ETWTraceAPI {
 public:
  ULONG RegisterTraceGuidsW(WMIDPREQUEST, void*, const GUID* controlGuid, ULONG, TRACE_GUID_REGISTRATION*,
                            const wchar_t*, const wchar_t*, TRACEHANDLE* handle) override {
    // The handle is set to a nonzero value so that the logger treats the registration as done.
    registeredGuid = *controlGuid;
    *handle = 1;
    return ERROR_SUCCESS;
  }
  ULONG UnregisterTraceGuids(TRACEHANDLE) override { return ERROR_SUCCESS; }
  ULONG TraceEvent(TRACEHANDLE, EVENT_TRACE_HEADER*) override { return ERROR_SUCCESS; }
  GUID registeredGuid{};
};

// A configuration stored where the logger looks for it, under HKLM "SOFTWARE\Kestrane.logging".
class MachineConfigurationTest : public ::testing::Test {
 protected:
  // The process ID in the name keeps test processes running at the same time from sharing one HKLM
  // key.
  const std::wstring name_ = L"CorvaneEtwTest-" + std::to_wstring(::GetCurrentProcessId());
  test::ScopedRegistryPath stored_{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrane.logging\\" + name_};
};

TEST_F(MachineConfigurationTest, TheLoggerRegistersTheStoredProviderAndReadsItsOverrides) {
  WriteStoredConfiguration(HKEY_LOCAL_MACHINE, stored_.Path());
  // A DWORD under Provider\Group overrides the severity for the group "Group" passed to
  // Initialize_ex, so GetSeverity gives 5.
  stored_.SetDword(L"Provider\\Group", L"Severity", 5);

  GuidRecordingTraceAPI trace;
  ETWLogging::CETWLogging logger(&trace);
  ASSERT_EQ(logger.Initialize_ex(name_.c_str(), L"Group", nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.GetSeverity(), 5u);
  ASSERT_EQ(logger.Register(), 0u);
  EXPECT_TRUE(IsEqualGUID(trace.registeredGuid, kStoredProviderGuid));
}

TEST_F(MachineConfigurationTest, AStoredConfigurationWithoutItsProviderGuidIsRefused) {
  WriteStoredConfiguration(HKEY_LOCAL_MACHINE, stored_.Path(), kOmitProviderGuid);
  GuidRecordingTraceAPI trace;
  ETWLogging::CETWLogging logger(&trace);
  // 87 is the Win32 ERROR_INVALID_PARAMETER value. A stored configuration that lacks its provider
  // GUID is refused, rather than falling back to the built-in one.
  EXPECT_EQ(logger.Initialize_ex(name_.c_str(), L"Group", nullptr, nullptr, nullptr), 87u);
}

}  // namespace

#include "support/etwlogging/CDefaultLogBuilder.h"
#include "support/etwlogging/CETWLogging.h"
#include "support/etwlogging/CLogging.h"
#include "support/zephrane/CObfuscatedRegKey.h"
#include "tests/harness/RegistryScratchKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using ETWLogging::CDefaultLogBuilder;
using ETWLogging::CLoggingIf;

enum class Backend { kNone, kFile, kEtw };

// Null gives kNone, and so does any logger of neither class; CLogging is tested first, so an
// object that is both counts as kFile.
Backend KindOf(const CLoggingIf* logger) {
  if (logger == nullptr) return Backend::kNone;
  if (dynamic_cast<const ETWLogging::CLogging*>(logger) != nullptr) return Backend::kFile;
  if (dynamic_cast<const ETWLogging::CETWLogging*>(logger) != nullptr) return Backend::kEtw;
  return Backend::kNone;
}

// name also becomes the test name through the generator below; mechanism is passed as Build_ex's
// mechanism argument.
struct MechanismCase {
  const char* name;
  std::int32_t mechanism;
  std::optional<std::uint32_t> storedValue;  // the protected "Logging Mechanism" in the given key
  Backend expected;
};

class LogBuilderChoiceTest : public ::testing::TestWithParam<MechanismCase> {
 protected:
  test::RegistryScratchKey scratch_{HKEY_CURRENT_USER, L"LogBuilder"};
};

TEST_P(LogBuilderChoiceTest, ChoosesTheBackEnd) {
  Zephrane::CObfuscatedRegKey configKey;
  ASSERT_EQ(configKey.Open(HKEY_CURRENT_USER, scratch_.Path().c_str()), 0u);
  if (GetParam().storedValue) {
    ASSERT_EQ(configKey.SetDWORDValue(L"Logging Mechanism", *GetParam().storedValue), 0u);
  }
  CDefaultLogBuilder builder;
  CLoggingIf* logger = nullptr;
  // The config name, module instance and host name are null here; the builder gets the stored
  // value, if any, from the config key.
  ASSERT_TRUE(builder.Build_ex(nullptr, L"Group", nullptr, nullptr, GetParam().mechanism, &logger, &configKey));
  std::unique_ptr<CLoggingIf> owned(logger);
  EXPECT_EQ(KindOf(logger), GetParam().expected);
}

// With mechanism 0, only a stored 1 gives kFile, and a stored 0, a stored 2 or no value give kEtw.
// Mechanism 1 gives kFile even with a stored 0, and mechanism 2 with a stored 1 gives kFile.
INSTANTIATE_TEST_SUITE_P(
    Settings, LogBuilderChoiceTest,
    ::testing::Values(MechanismCase{"StoredOne", 0, 1u, Backend::kFile},
                      MechanismCase{"StoredZero", 0, 0u, Backend::kEtw},
                      MechanismCase{"StoredTwo", 0, 2u, Backend::kEtw},
                      MechanismCase{"Missing", 0, std::nullopt, Backend::kEtw},
                      MechanismCase{"ForcedWithoutReading", 1, 0u, Backend::kFile},
                      MechanismCase{"OtherMechanismReads", 2, 1u, Backend::kFile}),
    [](const ::testing::TestParamInfo<MechanismCase>& info) { return std::string(info.param.name); });

// The same name written through a plain CRegKey is not read back as the protected value. Build
// with mechanism 0 therefore sees no stored 1 and yields kEtw, as in the Missing case.
TEST(LogBuilder, APlainValueIsNotAProtectedOne) {
  test::RegistryScratchKey scratch(HKEY_CURRENT_USER, L"LogBuilderPlain");
  Zephrane::CRegKey plain;
  ASSERT_EQ(plain.Open(HKEY_CURRENT_USER, scratch.Path().c_str()), 0u);
  ASSERT_EQ(plain.SetDWORDValue(L"Logging Mechanism", 1), 0u);

  Zephrane::CObfuscatedRegKey configKey;
  ASSERT_EQ(configKey.Open(HKEY_CURRENT_USER, scratch.Path().c_str()), 0u);
  CLoggingIf* logger = nullptr;
  ASSERT_TRUE(CDefaultLogBuilder().Build(L"Group", nullptr, nullptr, 0, &logger, &configKey));
  std::unique_ptr<CLoggingIf> owned(logger);
  EXPECT_EQ(KindOf(logger), Backend::kEtw);
}

TEST(LogBuilder, RefusesEmptyNamesAndAnOccupiedOutput) {
  CDefaultLogBuilder builder;
  // Under both mechanisms an empty group name or an empty host name is refused, while a null host
  // is accepted elsewhere; the output stays null.
  for (std::int32_t mechanism : {0, 1}) {
    CLoggingIf* logger = nullptr;
    EXPECT_FALSE(builder.Build_ex(nullptr, L"", nullptr, nullptr, mechanism, &logger, nullptr));
    EXPECT_FALSE(builder.Build_ex(nullptr, L"Group", nullptr, L"", mechanism, &logger, nullptr));
    EXPECT_EQ(logger, nullptr);
  }

  CLoggingIf* logger = nullptr;
  ASSERT_TRUE(builder.Build_ex(nullptr, L"Group", nullptr, nullptr, 1, &logger, nullptr));
  std::unique_ptr<CLoggingIf> owned(logger);
  CLoggingIf* const first = logger;
  // An output pointer that already holds a logger is refused and left as it was, so owned still
  // holds the only logger.
  EXPECT_FALSE(builder.Build_ex(nullptr, L"Group", nullptr, nullptr, 1, &logger, nullptr));
  EXPECT_EQ(logger, first) << "a logger already in place stays";
}

}  // namespace

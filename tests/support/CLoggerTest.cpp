/*
 * Tests CLogger's process-wide slot for one logging handler, along with CDefaultLoggingHandler's
 * line format and GetSystemErrorText. RecordingHandler copies each record it receives. CLogger
 * reports refusals as level-2 records to the registered handler and, in some cases, to the
 * requester. ExpectRecord checks those records against the system error text and against handler
 * ids that HandlerId formats like CLogger's messages. Because the slot is static, SetUp empties it
 * and TearDown unregisters both fixture handlers.
 */
#include "support/etwlogging/CZephraneLogHandler.h"
#include "support/zephrane/Logging/internal_logging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Zephrane::CDefaultLoggingHandler;
using Zephrane::CLogger;
using Zephrane::GetSystemErrorText;

// Holds copies of the strings, since the handler receives only pointers.
struct HandledRecord {
  std::uint32_t level;
  std::wstring sourceFile;
  std::wstring function;
  std::uint32_t line;
  std::wstring message;
};

class RecordingHandler : public Zephrane::ILoggingHandler {
 public:
  void Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
              const wchar_t* message) override {
    records.push_back({level, sourceFile, function, line, message});
  }
  std::vector<HandledRecord> records;
};

// Keeps the low 32 bits of the address and writes them as "0x" plus 8 uppercase hex digits; for
// example, 0x1A2B becomes "0x00001A2B". The width applies only to the number.
std::wstring HandlerId(const Zephrane::ILoggingHandler* handler) {
  std::wostringstream text;
  text << L"0x" << std::hex << std::uppercase;
  text.width(8);
  text.fill(L'0');
  text << static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handler));
  return text.str();
}

void ExpectRecord(const HandledRecord& record, const std::wstring& function, std::uint32_t line,
                  const std::wstring& message) {
  // Every refusal record comes at level 2 from the same source file name.
  EXPECT_EQ(record.level, 2u);
  EXPECT_EQ(record.sourceFile, L"Logging\\internal_logging");
  EXPECT_EQ(record.function, function);
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.message, message);
}

const std::wstring kRegister = L"Zephrane::CLogger::RegisterHandler";
const std::wstring kUnregister = L"Zephrane::CLogger::UnregisterHandler";

// Every case starts with no handler registered.
class CLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearRegistration(); }
  // The handlers die with the case: neither may stay registered.
  void TearDown() override {
    // Unregistering a handler that is not registered only returns an error and sends that handler
    // a record, which nobody reads.
    CLogger::UnregisterHandler(&first);
    CLogger::UnregisterHandler(&second);
  }

  // The probe's registration fails only while another handler holds the slot; in that case the ETW
  // logging handler is removed and the probe is registered again. The probe is unregistered at the
  // end, leaving the slot empty.
  static void ClearRegistration() {
    RecordingHandler probe;
    if (CLogger::RegisterHandler(&probe) != 0) {
      CLogger::UnregisterHandler(&ETWLogging::GetZephraneLogHandler());
      CLogger::RegisterHandler(&probe);
    }
    CLogger::UnregisterHandler(&probe);
  }

  RecordingHandler first;
  RecordingHandler second;
};

TEST_F(CLoggerTest, RegisteringTheSameHandlerTwiceSucceeds) {
  EXPECT_EQ(CLogger::RegisterHandler(&first), 0u);
  // Registering the same handler again produces no refusal record; the one record is the Log
  // call's own.
  EXPECT_EQ(CLogger::RegisterHandler(&first), 0u);
  CLogger::Log(1, L"File", L"Function", 9, L"%s %d", L"text", 5);
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(first.records[0].message, L"text 5");
  EXPECT_EQ(first.records[0].level, 1u);
}

TEST_F(CLoggerTest, ASecondHandlerIsRefusedAndTheFirstStays) {
  ASSERT_EQ(CLogger::RegisterHandler(&first), 0u);
  // The refusal is reported to the registered handler only; second receives nothing.
  EXPECT_EQ(CLogger::RegisterHandler(&second), 5023u);
  ASSERT_EQ(first.records.size(), 1u);
  ExpectRecord(first.records[0], kRegister, 67,
               GetSystemErrorText(5023) + L": Registered Logging Handler " + HandlerId(&first) +
                   L" cannot be replaced with " + HandlerId(&second));
  CLogger::Log(1, L"File", L"Function", 1, L"still first");
  EXPECT_EQ(first.records.size(), 2u);
  EXPECT_TRUE(second.records.empty());
}

TEST_F(CLoggerTest, NullHandlersAreRefused) {
  ASSERT_EQ(CLogger::RegisterHandler(&first), 0u);
  EXPECT_EQ(CLogger::RegisterHandler(nullptr), 87u);
  EXPECT_EQ(CLogger::UnregisterHandler(nullptr), 87u);
  // Each refusal sends first a record of its own.
  ASSERT_EQ(first.records.size(), 2u);
  ExpectRecord(first.records[0], kRegister, 57, GetSystemErrorText(87) + L": Cannot Register (NULL) handler");
  ExpectRecord(first.records[1], kUnregister, 92, GetSystemErrorText(87) + L": Cannot Unregister (NULL) handler");
}

TEST_F(CLoggerTest, ARecordWithoutHandlerInstallsTheDefaultOneWhichAnyHandlerReplaces) {
  // With no handler registered, the record installs the default handler, and registering first
  // then silently replaces it.
  CLogger::Log(2, L"File", L"Function", 1, L"to the debugger");
  EXPECT_EQ(CLogger::RegisterHandler(&first), 0u);
  EXPECT_EQ(CLogger::UnregisterHandler(&CDefaultLoggingHandler::Instance()), 5023u)
      << "the default handler must have been replaced";
  EXPECT_EQ(first.records.size(), 1u) << "the registered handler hears of the refused request";
}

TEST_F(CLoggerTest, UnregisteringAnotherHandlerTellsBothAndKeepsTheRegisteredOne) {
  ASSERT_EQ(CLogger::RegisterHandler(&first), 0u);
  // The requester and the registered handler each get a record with the same text.
  EXPECT_EQ(CLogger::UnregisterHandler(&second), 5023u);
  const std::wstring text = GetSystemErrorText(5023) +
                            L": Failed to Unregister Logging handler (requested handler " + HandlerId(&second) +
                            L" != registered handler " + HandlerId(&first) + L")";
  ASSERT_EQ(first.records.size(), 1u);
  ExpectRecord(first.records[0], kUnregister, 110, text);
  ASSERT_EQ(second.records.size(), 1u);
  ExpectRecord(second.records[0], kUnregister, 115, text);

  CLogger::Log(1, L"File", L"Function", 1, L"still first");
  EXPECT_EQ(first.records.size(), 2u);
  EXPECT_EQ(second.records.size(), 1u);
}

TEST_F(CLoggerTest, UnregisteringWhileNoneIsRegisteredTellsTheRequesterOnly) {
  // Only the requester hears of the refusal, and the slot stays empty.
  EXPECT_EQ(CLogger::UnregisterHandler(&first), 5023u);
  ASSERT_EQ(first.records.size(), 1u);
  ExpectRecord(first.records[0], kUnregister, 102,
               GetSystemErrorText(5023) + L": Request to Unregister Logging handler " + HandlerId(&first) +
                   L", but none are registered");
  EXPECT_EQ(CLogger::RegisterHandler(&second), 0u) << "nothing may stay registered";
}

TEST_F(CLoggerTest, UnregisteringTheRegisteredHandlerSucceeds) {
  ASSERT_EQ(CLogger::RegisterHandler(&first), 0u);
  EXPECT_EQ(CLogger::UnregisterHandler(&first), 0u);
  EXPECT_EQ(CLogger::RegisterHandler(&second), 0u);
  EXPECT_TRUE(first.records.empty());
}

TEST(CDefaultLoggingHandler, FormatsTheDebuggerLineByLevel) {
  // Level 1 prints INFO, 2 prints ERROR, an unmapped level prints UNKNOWN, and level 0 gives an
  // empty line.
  EXPECT_EQ(CDefaultLoggingHandler::FormatLine(1, L"File", L"Ns::fn", 12, L"text"), L"File(12): [INFO]: [Ns::fn]: text\n");
  EXPECT_EQ(CDefaultLoggingHandler::FormatLine(2, L"File", L"Ns::fn", 12, L"text"),
            L"File(12): [ERROR]: [Ns::fn]: text\n");
  EXPECT_EQ(CDefaultLoggingHandler::FormatLine(7, L"File", L"Ns::fn", 12, L"text"),
            L"File(12): [UNKNOWN]: [Ns::fn]: text\n");
  EXPECT_EQ(CDefaultLoggingHandler::FormatLine(0, L"File", L"Ns::fn", 12, L"text"), L"");
}

TEST(GetSystemErrorText, IsEmptyForACodeWithoutText) {
  EXPECT_FALSE(GetSystemErrorText(87).empty());
  // A code with no system message text gives an empty string.
  EXPECT_EQ(GetSystemErrorText(0x2FFFFFFF), L"");
}

}  // namespace

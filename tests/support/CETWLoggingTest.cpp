#include "support/etwlogging/CETWLogging.h"

#include "support/etwlogging/LogMessage.h"
#include "support/etwlogging/LoggingConfigListenerIf.h"
#include "tests/harness/Latch.h"
#include "tests/harness/Watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ETWLogging::CETWLogging;

// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
constexpr GUID kTelvarProviderGuid = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// {CD1DAAD0-54CC-11E0-B8AF-0800200C9A66}
constexpr GUID kEventClassGuid = {0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// All bits set; the fake returns this, with a last error, when a notification carries no buffer.
constexpr TRACEHANDLE kInvalidTraceHandle = static_cast<TRACEHANDLE>(-1);
// Group given to Initialize; it reappears as field id 11 of every expected payload and as the
// first part of the component path.
constexpr wchar_t kGroup[] = L"EtwTestGroup";

// Copy of one TraceEvent call: the session handle passed, the first 64 header bytes, and the bytes
// the first MOF field pointed to, which are valid only during the call.
struct SentEvent {
  TRACEHANDLE session;
  std::array<std::uint8_t, 64> header;
  std::vector<std::uint8_t> payload;
};

// A trace session in memory: records what the logger registers and sends, and drives the registered control
// callback the way the system's notification thread does.
class FakeTraceSession : public ETWLogging::ETWTraceAPI {
 public:
  // The buffer handed to the control callback is a pointer to one of these; GetTraceLoggerHandle,
  // GetTraceEnableLevel and GetTraceEnableFlags answer from it.
  struct Session {
    TRACEHANDLE handle;
    UCHAR level;
    ULONG flags;
  };

  // Keeps the callback and context so Notify can call them later; the gate runs before mutex_ is
  // taken, so a gate that blocks does not hold the lock.
  ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid, ULONG guidCount,
                            TRACE_GUID_REGISTRATION* registrations, const wchar_t* mofImagePath,
                            const wchar_t* mofResourceName, TRACEHANDLE* registrationHandle) override {
    if (registerGate_ != nullptr) registerGate_();
    std::lock_guard<std::mutex> lock(mutex_);
    ++registerCalls;
    registeredCallback = callback;
    registeredContext = context;
    registeredControlGuid = *controlGuid;
    registeredGuidCount = guidCount;
    // Only the first registration entry is read; the count is kept separately so a test can check
    // that just one was passed.
    registeredTraceGuid = *registrations[0].Guid;
    registeredMofArgumentsGiven = mofImagePath != nullptr || mofResourceName != nullptr;
    *registrationHandle = nextRegistration;
    // The handle is written even when registerResult reports a failure.
    return registerResult;
  }

  // Every handle is appended, repeats included, so a test can count how often a registration was
  // released.
  ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    unregistered.push_back(registrationHandle);
    return unregisterResult;
  }

  // The session, header and payload are copied before locking, so only the append is serialized;
  // the payload is read as one MOF_FIELD placed directly after the header.
  ULONG TraceEvent(TRACEHANDLE sessionHandle, EVENT_TRACE_HEADER* header) override {
    SentEvent event{sessionHandle, {}, {}};
    std::memcpy(event.header.data(), header, event.header.size());
    const MOF_FIELD* field = reinterpret_cast<const MOF_FIELD*>(header + 1);
    const std::uint8_t* payload = reinterpret_cast<const std::uint8_t*>(field->DataPtr);
    event.payload.assign(payload, payload + field->Length);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    return ERROR_SUCCESS;
  }

  // For a null buffer this answers as the system does, with an invalid handle and a last error;
  // otherwise the buffer is taken as a Session.
  TRACEHANDLE GetTraceLoggerHandle(void* buffer) override {
    if (buffer == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return kInvalidTraceHandle;
    }
    return static_cast<Session*>(buffer)->handle;
  }

  // A level of 0 also sets ERROR_INVALID_HANDLE, so a logger that checks the last error after a
  // zero level sees a failure; unknown handles give 0 as well.
  UCHAR GetTraceEnableLevel(TRACEHANDLE handle) override {
    const Session* session = Find(handle);
    if (session == nullptr || session->level == 0) ::SetLastError(ERROR_INVALID_HANDLE);
    return session != nullptr ? session->level : 0;
  }

  // Unknown handles give 0 flags and set no error.
  ULONG GetTraceEnableFlags(TRACEHANDLE handle) override {
    const Session* session = Find(handle);
    return session != nullptr ? session->flags : 0;
  }

  // Sessions must stay where they are while the logger may be notified about them.
  Session& AddSession(TRACEHANDLE handle, UCHAR level, ULONG flags = 0) {
    // deque::push_back leaves existing elements in place, so earlier references and the pointers
    // handed to the callback stay valid.
    sessions_.push_back(Session{handle, level, flags});
    return sessions_.back();
  }

  // Precondition: RegisterTraceGuidsW must have run, since the callback is called without a null
  // check.
  ULONG Notify(WMIDPREQUESTCODE request, void* buffer) { return NotifyWithContext(request, registeredContext, buffer); }
  // Lets a test pass a context other than the registered one; the size out-parameter is discarded.
  ULONG NotifyWithContext(WMIDPREQUESTCODE request, void* context, void* buffer) {
    ULONG size = 0;
    return registeredCallback(request, context, &size, buffer);
  }
  ULONG Enable(Session& session) { return Notify(WMI_ENABLE_EVENTS, &session); }
  ULONG Disable(Session& session) { return Notify(WMI_DISABLE_EVENTS, &session); }

  // Returns a copy taken under the lock, so a test can iterate it while other threads are still
  // sending.
  std::vector<SentEvent> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  // Runs inside RegisterTraceGuidsW before it records the call.
  void SetRegisterGate(std::function<void()> gate) { registerGate_ = std::move(gate); }

  // Counts every call, including failed ones.
  int registerCalls = 0;
  ULONG registerResult = ERROR_SUCCESS;
  ULONG unregisterResult = ERROR_SUCCESS;
  // The handle the next registration receives; tests expect 0x5100 in unregistered unless they
  // change it.
  TRACEHANDLE nextRegistration = 0x5100;
  std::vector<TRACEHANDLE> unregistered;

  WMIDPREQUEST registeredCallback = nullptr;
  void* registeredContext = nullptr;
  GUID registeredControlGuid{};
  ULONG registeredGuidCount = 0;
  GUID registeredTraceGuid{};
  // Starts true, so a check for false passes only once a registration has really been recorded.
  bool registeredMofArgumentsGiven = true;

 private:
  // Linear search that returns the first session with the handle, or null.
  const Session* Find(TRACEHANDLE handle) const {
    for (const Session& session : sessions_) {
      if (session.handle == handle) return &session;
    }
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::vector<SentEvent> events_;
  std::deque<Session> sessions_;
  std::function<void()> registerGate_;
};

// One field record of an event payload.
struct PayloadField {
  std::uint32_t id;
  std::uint32_t type;
  std::vector<std::uint8_t> data;

  // Reads the bytes as UTF-16 units, two bytes per character, and drops an odd trailing byte; for
  // example, 6 bytes give 3 characters, and empty data gives an empty string with a zero-byte
  // copy.
  std::wstring Text() const {
    std::wstring text(data.size() / 2, L'\0');
    std::memcpy(&text[0], data.data(), text.size() * 2);
    return text;
  }
};

// Byte i is shifted left by 8*i; for example, {0x34, 0x12} with count 2 gives 0x1234. count must
// not exceed 4.
std::uint32_t ReadLittleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

// Splits a payload into its field records; the records must cover it exactly.
std::vector<PayloadField> ParsePayload(const std::vector<std::uint8_t>& payload) {
  // Each record has a 10-byte head (4-byte id, 4-byte type, 2-byte length) followed by length data
  // bytes; a field holding a 4-byte number therefore takes 14 bytes.
  std::vector<PayloadField> fields;
  std::size_t at = 0;
  while (at + 10 <= payload.size()) {
    PayloadField field{ReadLittleEndian(&payload[at], 4), ReadLittleEndian(&payload[at + 4], 4), {}};
    const std::size_t length = ReadLittleEndian(&payload[at + 8], 2);
    at += 10;
    // A record whose length runs past the end is dropped and parsing stops.
    if (at + length > payload.size()) break;
    field.data.assign(payload.begin() + at, payload.begin() + at + length);
    at += length;
    fields.push_back(std::move(field));
  }
  // EXPECT rather than ASSERT, so the fields parsed so far are still returned and the caller's
  // count check reports too.
  EXPECT_EQ(at, payload.size()) << "the field records do not cover the payload";
  return fields;
}

// Byte 5 of the header, the same offset the expected header in
// AnEventCarriesTheHeaderAndTheTenFields fills with the level.
std::uint8_t HeaderLevel(const SentEvent& event) { return event.header[5]; }

std::wstring MessageOf(const SentEvent& event) {
  const std::vector<PayloadField> fields = ParsePayload(event.payload);
  // The message is the tenth record (id 12 in ExpectedPayload); any other record count gives a
  // placeholder, so the comparison fails visibly.
  return fields.size() == 10 ? fields[9].Text() : std::wstring(L"<malformed payload>");
}

// The payload of a record logged by this test program on the calling thread. Each field record: id, type code,
// byte length, then the bytes; texts in UTF-16 without their NUL.
std::vector<std::uint8_t> ExpectedPayload(const std::wstring& sourceFile, std::uint32_t line,
                                          const std::wstring& function, const std::wstring& message) {
  // Records are laid out in order: process id, thread id, module (13), source file (6), line (7),
  // function (8), module again (9), version (10), group (11) and message (12).
  std::vector<std::uint8_t> payload;
  // Writes value low byte first, one byte per iteration.
  const auto put = [&payload](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  // Number records always have a length of 4.
  const auto number = [&](std::uint32_t id, std::uint32_t type, std::uint32_t value) {
    put(id, 4);
    put(type, 4);
    put(4, 2);
    put(value, 4);
  };
  // For example, text(6, L"S") adds 12 bytes: id 6, type 4, length 2, then 0x53 0x00.
  const auto text = [&](std::uint32_t id, const std::wstring& value) {
    put(id, 4);
    put(4, 4);
    put(static_cast<std::uint32_t>(value.size() * 2), 2);
    for (wchar_t c : value) put(c, 2);
  };
  // Uses the caller's process and thread ids, so an expected payload matches only records logged
  // on the thread that builds it.
  number(4, 2, ::GetCurrentProcessId());
  number(5, 2, ::GetCurrentThreadId());
  text(13, L"etwlogging_tests.exe");
  text(6, sourceFile);
  number(7, 5, line);
  text(8, function);
  text(9, L"etwlogging_tests.exe");
  text(10, L"1.2.3.4");
  text(11, kGroup);
  text(12, message);
  return payload;
}

// The listener the logger makes reads the fixed registry keys of the provider; this one records instead.
class RecordingListener : public ETWLogging::LoggingConfigListenerIf {
 public:
  // One OnEnable call as the logger made it.
  struct Call {
    bool enable;
    std::uint32_t level;
    std::uint32_t flags;
  };
  // destroyed lets a test see when the logger deletes the listener it owns.
  explicit RecordingListener(std::vector<Call>& calls, bool* destroyed = nullptr)
      : calls_(calls), destroyed_(destroyed) {}
  ~RecordingListener() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  void OnEnable(bool enable, std::uint32_t level, std::uint32_t flags) override {
    calls_.push_back({enable, level, flags});
  }
  // Accepts any logger; the registry methods do nothing, so no registry is read.
  bool SetLogger(CETWLogging*) override { return true; }
  void GetProviderKey(HKEY&, std::wstring&) override {}
  void ReadOverrides(HKEY, const std::wstring&) override {}

 private:
  // Refers to the test's vector, which must outlive the listener; the tests declare it before the
  // logger.
  std::vector<Call>& calls_;
  bool* destroyed_;
};

// trace_ is declared before logger_, so it is built first and destroyed last; the logger's
// destructor can still unregister through it.
class CETWLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialize_ex without a configuration name, module, host or listener must succeed.
    ASSERT_EQ(logger_.Initialize_ex(nullptr, kGroup, nullptr, nullptr, nullptr), 0u);
  }

  // Source, function and line are fixed; only the level and the message vary.
  void LogAt(std::uint32_t level, const wchar_t* message = L"text") {
    logger_.Log(L"Source", L"Ns::Class::function", 42, level, message);
  }

  FakeTraceSession trace_;
  CETWLogging logger_{&trace_};
};

TEST_F(CETWLoggingTest, RegistersTheProviderOnceWithTheEventClass) {
  EXPECT_EQ(logger_.Register(), 0u);
  EXPECT_EQ(logger_.Register(), 0u);
  EXPECT_EQ(trace_.registerCalls, 1);
  EXPECT_TRUE(IsEqualGUID(trace_.registeredControlGuid, kTelvarProviderGuid));
  EXPECT_EQ(trace_.registeredGuidCount, 1u);
  EXPECT_TRUE(IsEqualGUID(trace_.registeredTraceGuid, kEventClassGuid));
  EXPECT_FALSE(trace_.registeredMofArgumentsGiven);
  EXPECT_EQ(trace_.registeredContext, &logger_);
  // A second initialization is refused with 20001.
  EXPECT_EQ(logger_.Initialize_ex(nullptr, kGroup, nullptr, nullptr, nullptr), 20001u);
}

TEST_F(CETWLoggingTest, AFailedRegistrationIsReportedOnceAndNotRetried) {
  trace_.registerResult = ERROR_ACCESS_DENIED;
  EXPECT_EQ(logger_.Register(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  // The failure is returned only once; later calls return 0 without calling the API again.
  EXPECT_EQ(logger_.Register(), 0u);
  EXPECT_EQ(trace_.registerCalls, 1);
}

TEST_F(CETWLoggingTest, UninitializeReleasesTheRegistrationAndSwitchesOff) {
  // Before any registration, Uninitialize returns 0, calls nothing and leaves the logger enabled.
  EXPECT_EQ(logger_.Uninitialize(), 0u) << "never registered";
  EXPECT_TRUE(trace_.unregistered.empty());
  EXPECT_TRUE(logger_.IsEnabled());

  ASSERT_EQ(logger_.Register(), 0u);
  trace_.unregisterResult = ERROR_INVALID_HANDLE;
  // The failure of UnregisterTraceGuids is passed on, but the handle is still given up and the
  // logger is switched off.
  EXPECT_EQ(logger_.Uninitialize(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(trace_.unregistered, std::vector<TRACEHANDLE>{0x5100});
  EXPECT_FALSE(logger_.IsEnabled());
  EXPECT_EQ(logger_.UnregisterProvider(), 0u) << "the handle is released once";

  // A different handle, so a second registration can be told apart from the first.
  trace_.nextRegistration = 0x5200;
  EXPECT_EQ(logger_.Register(), 0u);
  EXPECT_EQ(trace_.registerCalls, 2) << "unregistered, the provider registers again";
}

TEST(CETWLoggingLifetime, TheDestructorReleasesTheRegistrationAndTheListener) {
  FakeTraceSession trace;
  std::vector<RecordingListener::Call> calls;
  bool listenerDestroyed = false;
  {
    CETWLogging logger(&trace);
    // The listener is handed over with new; the logger must delete it when the block ends.
    ASSERT_EQ(logger.Initialize(kGroup, nullptr, nullptr, new RecordingListener(calls, &listenerDestroyed)), 0u);
    ASSERT_EQ(logger.Register(), 0u);
  }
  EXPECT_EQ(trace.unregistered, std::vector<TRACEHANDLE>{0x5100});
  EXPECT_TRUE(listenerDestroyed);
}

TEST_F(CETWLoggingTest, AnEventCarriesTheHeaderAndTheTenFields) {
  ASSERT_EQ(logger_.Register(), 0u);
  // The format with L"value" and 7 must yield the message L"value=7".
  logger_.LogError(L"SourceFile", L"Ns::Class::function", 321, L"%s=%d", L"value", 7);

  const std::vector<SentEvent> events = trace_.Events();
  ASSERT_EQ(events.size(), 1u);
  const SentEvent& event = events[0];
  EXPECT_EQ(event.session, 0u) << "no session has enabled the provider";

  std::array<std::uint8_t, 64> expected{};
  expected[0] = 64;  // Size
  expected[4] = 1;   // Class.Type
  expected[5] = 4;   // Class.Level
  expected[6] = 1;   // Class.Version
  std::memcpy(&expected[24], &kEventClassGuid, sizeof(GUID));
  expected[46] = 0x12;  // WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR
  std::memcpy(&expected[48], &event.header[48], 8);  // the payload's address, valid during the call only
  const std::uint32_t payloadSize = static_cast<std::uint32_t>(event.payload.size());
  // Written in host byte order, so it matches the size field as the logger stores it.
  std::memcpy(&expected[56], &payloadSize, 4);
  EXPECT_EQ(event.header, expected);

  EXPECT_EQ(event.payload, ExpectedPayload(L"SourceFile", 321, L"Ns::Class::function", L"value=7"));
}

// A message reaches the payload as its writer made it: '%' characters in the text Log is handed, and in the
// arguments of a format, are text and are not expanded again. A missing text reads as "(null)", as "%s" made it.
TEST_F(CETWLoggingTest, TheMessageArrivesAsWritten) {
  const wchar_t* const written = L"100% of %d, %x%% and %";
  logger_.Log(L"Source%d", L"Ns::Class::function%x", 42, LOG_LEVEL_ERROR, written);
  logger_.LogError(L"S%d", L"F%x", 7, L"%s", written);
  // Format L"%s|%d%%" with L"50%" and 3 gives "50%|3%": the argument's '%' stays as text, and '%%'
  // becomes a single '%'.
  logger_.LogV(LOG_LEVEL_ERROR, L"S", L"F", 8, L"%s|%d%%", L"50%", 3);
  logger_.Log(L"S", L"F", 9, LOG_LEVEL_ERROR, L"");
  logger_.Log(L"S", L"F", 10, LOG_LEVEL_ERROR, nullptr);

  const std::vector<SentEvent> events = trace_.Events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].payload, ExpectedPayload(L"Source%d", 42, L"Ns::Class::function%x", written));
  EXPECT_EQ(events[1].payload, ExpectedPayload(L"S%d", 7, L"F%x", written));
  EXPECT_EQ(events[2].payload, ExpectedPayload(L"S", 8, L"F", L"50%|3%"));
  EXPECT_EQ(events[3].payload, ExpectedPayload(L"S", 9, L"F", L""));
  EXPECT_EQ(events[4].payload, ExpectedPayload(L"S", 10, L"F", L"(null)"));
}

// A null source file and an empty function both give empty records, at index 3 (id 6) and index 5
// (id 8).
TEST_F(CETWLoggingTest, AMissingSourceFileGivesAnEmptyField) {
  logger_.LogV(LOG_LEVEL_ERROR, nullptr, L"", 1, L"text");
  const std::vector<SentEvent> events = trace_.Events();
  ASSERT_EQ(events.size(), 1u);
  const std::vector<PayloadField> fields = ParsePayload(events[0].payload);
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_TRUE(fields[3].data.empty());
  EXPECT_TRUE(fields[5].data.empty());
}

TEST_F(CETWLoggingTest, NothingIsSentWhenSwitchedOffOrWithoutAFormat) {
  // A null format and an empty format each send nothing, even while the logger is enabled.
  logger_.LogV(LOG_LEVEL_ERROR, L"Source", L"function", 1, nullptr);
  logger_.LogV(LOG_LEVEL_ERROR, L"Source", L"function", 1, L"");
  logger_.SetEnabled(false);
  LogAt(LOG_LEVEL_ERROR);
  EXPECT_TRUE(trace_.Events().empty());
  logger_.SetEnabled(true);
  LogAt(LOG_LEVEL_ERROR);
  EXPECT_EQ(trace_.Events().size(), 1u);
}

// headerLevel is the level expected in header byte 5 when the record is sent, and 0 when it is
// not.
struct LevelCase {
  std::uint32_t threshold;  // as given to SetSeverity
  std::uint32_t level;
  bool sent;
  std::uint8_t headerLevel;
};

class CETWLoggingLevelTest : public CETWLoggingTest, public ::testing::WithParamInterface<LevelCase> {};

// Worked cases from the table: at threshold 6, level 5 is dropped, while levels 3, 6 and 7 are
// sent with header level 3; at threshold 3, levels 1 and 2 are dropped and level 4 is sent as 4;
// threshold 0 passes level 1 but not level 0; threshold 9 drops level 5.
TEST_P(CETWLoggingLevelTest, TheThresholdPassesLevelThreeAlways) {
  logger_.SetSeverity(GetParam().threshold);
  EXPECT_EQ(logger_.IsLevelEnabled(GetParam().level), GetParam().sent);
  LogAt(GetParam().level);
  const std::vector<SentEvent> events = trace_.Events();
  ASSERT_EQ(events.size(), GetParam().sent ? 1u : 0u);
  if (GetParam().sent) {
    EXPECT_EQ(HeaderLevel(events[0]), GetParam().headerLevel);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CETWLoggingLevelTest,
                         ::testing::Values(LevelCase{6, 3, true, 3}, LevelCase{6, 5, false, 0},
                                           LevelCase{6, 6, true, 3}, LevelCase{6, 7, true, 3},
                                           LevelCase{3, 1, false, 0}, LevelCase{3, 2, false, 0},
                                           LevelCase{3, 4, true, 4}, LevelCase{0, 1, true, 1},
                                           LevelCase{0, 0, false, 0}, LevelCase{9, 5, false, 0},
                                           LevelCase{2, 2, true, 2}, LevelCase{2, 5, true, 5}));

TEST_F(CETWLoggingTest, SeverityIsClampedToOneToSix) {
  // Pairs of the value given and the value kept: below 1 becomes 1, above 6 becomes 6, values in
  // between stay.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {5, 5}, {6, 6}, {7, 6}, {0xFFFFFFFF, 6}};
  for (const auto& [given, kept] : cases) {
    logger_.SetSeverity(given);
    EXPECT_EQ(logger_.GetSeverity(), kept) << given;
  }
}

struct MessageCase {
  std::size_t length;
  std::size_t sentLength;
};

class CETWLoggingMessageTest : public CETWLoggingTest, public ::testing::WithParamInterface<MessageCase> {};

// Texts of up to 4160 characters pass whole; texts from 4161 characters on keep only their first
// 2080. The a-to-z cycle makes a cut at the wrong place show up in the comparison.
TEST_P(CETWLoggingMessageTest, MessagesLongerThan4160CharactersAreCutTo2080) {
  std::wstring text;
  for (std::size_t i = 0; i < GetParam().length; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
  LogAt(LOG_LEVEL_ERROR, text.c_str());
  const std::vector<SentEvent> events = trace_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(MessageOf(events[0]), text.substr(0, GetParam().sentLength));
}

INSTANTIATE_TEST_SUITE_P(Lengths, CETWLoggingMessageTest,
                         ::testing::Values(MessageCase{1, 1}, MessageCase{4000, 4000}, MessageCase{4160, 4160},
                                           MessageCase{4161, 2080}, MessageCase{5000, 2080}));

TEST_F(CETWLoggingTest, TheInterfaceLevelCallsMapToTheirLevels) {
  // Severity 1 lets all five calls through; their header levels must come out as 1 to 5, in call
  // order.
  logger_.SetSeverity(1);
  logger_.LogNormal(L"S", L"F", 1, L"n");
  logger_.LogWarning(L"S", L"F", 1, L"w");
  logger_.LogInformation(L"S", L"F", 1, L"i");
  logger_.LogError(L"S", L"F", 1, L"e");
  logger_.LogCritical(L"S", L"F", 1, L"c");
  std::vector<std::uint8_t> levels;
  for (const SentEvent& event : trace_.Events()) levels.push_back(HeaderLevel(event));
  EXPECT_EQ(levels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

// Only the first three records are sent: one with session 0 before any enable, and two with 0xA1.
// At severity 4 the warning is dropped, and the record logged after the disable is not sent
// because the logger is then switched off.
TEST_F(CETWLoggingTest, EventsFollowTheSessionThatEnabledTheProvider) {
  ASSERT_EQ(logger_.Register(), 0u);
  FakeTraceSession::Session& first = trace_.AddSession(0xA1, 4);
  FakeTraceSession::Session& second = trace_.AddSession(0xB2, 1);

  LogAt(LOG_LEVEL_ERROR);
  EXPECT_EQ(trace_.Enable(first), 0u);
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0xA1));
  EXPECT_EQ(logger_.GetSeverity(), 4u);
  LogAt(LOG_LEVEL_ERROR);
  LogAt(LOG_LEVEL_WARNING);

  EXPECT_EQ(trace_.Enable(second), 0u) << "a second session is ignored";
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0xA1));
  EXPECT_EQ(logger_.GetSeverity(), 4u);
  LogAt(LOG_LEVEL_ERROR);

  EXPECT_EQ(trace_.Disable(second), 0u);
  EXPECT_FALSE(logger_.IsEnabled()) << "every disable switches the logger off";
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0xA1)) << "only the first session's disable releases it";
  LogAt(LOG_LEVEL_ERROR);

  // The fake reads the session by reference, so changing the level here changes what the next
  // enable reports.
  first.level = 2;
  EXPECT_EQ(trace_.Enable(first), 0u) << "the own session may enable again with a new level";
  EXPECT_TRUE(logger_.IsEnabled());
  EXPECT_EQ(logger_.GetSeverity(), 2u);

  EXPECT_EQ(trace_.Disable(first), 0u);
  EXPECT_FALSE(logger_.IsEnabled());
  EXPECT_FALSE(logger_.IsOwnLoggerHandle(0xA1));
  // Once its session disables it, the logger owns handle 0 again.
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0));

  std::vector<TRACEHANDLE> sessions;
  for (const SentEvent& event : trace_.Events()) sessions.push_back(event.session);
  EXPECT_EQ(sessions, (std::vector<TRACEHANDLE>{0, 0xA1, 0xA1}));

  EXPECT_EQ(trace_.Enable(second), 0u) << "released, the provider follows the next session";
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0xB2));
  EXPECT_EQ(logger_.GetSeverity(), 1u);
}

TEST_F(CETWLoggingTest, ControlCallbackReportsItsFailures) {
  ASSERT_EQ(logger_.Register(), 0u);
  // A null buffer fails with the fake's last error, and the logger keeps handle 0.
  EXPECT_EQ(trace_.Notify(WMI_ENABLE_EVENTS, nullptr), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(logger_.IsOwnLoggerHandle(0));

  FakeTraceSession::Session& levelless = trace_.AddSession(0xC3, 0);
  // A session with level 0 is refused with the error GetTraceEnableLevel set.
  EXPECT_EQ(trace_.Enable(levelless), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  // A request code other than enable or disable, or a null context, is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(trace_.Notify(WMI_GET_ALL_DATA, &levelless), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(trace_.NotifyWithContext(WMI_ENABLE_EVENTS, nullptr, &levelless),
            static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  // A disable with a null buffer still succeeds.
  EXPECT_EQ(trace_.Notify(WMI_DISABLE_EVENTS, nullptr), 0u);
}

TEST(CETWLoggingInitialize, RefusesEmptyNamesAndUnknownConfigurations) {
  FakeTraceSession trace;
  CETWLogging emptyGroup(&trace);
  // An empty group, an empty host or an unknown configuration name each fail with 87.
  EXPECT_EQ(emptyGroup.Initialize(L"", nullptr, nullptr, nullptr), 87u);
  CETWLogging emptyHost(&trace);
  EXPECT_EQ(emptyHost.Initialize(kGroup, nullptr, L"", nullptr), 87u);
  CETWLogging unknownConfiguration(&trace);
  EXPECT_EQ(unknownConfiguration.Initialize_ex(L"CorvaneNoSuchConfiguration", kGroup, nullptr, nullptr, nullptr),
            87u);
  CETWLogging withHost(&trace);
  // With a host given, an empty configuration and a null group are accepted, and GetGroupName then
  // overwrites its argument with an empty string.
  EXPECT_EQ(withHost.Initialize_ex(L"", nullptr, nullptr, L"host", nullptr), 0u);
  std::wstring group = L"untouched";
  withHost.GetGroupName(group);
  EXPECT_EQ(group, L"");
  // On this logger, AddRef and Release both return 0.
  EXPECT_EQ(withHost.AddRef(), 0u);
  EXPECT_EQ(withHost.Release(), 0u);
}

TEST(CETWLoggingInitialize, NamesTheComponentAfterGroupAndModule) {
  FakeTraceSession trace;
  CETWLogging logger(&trace);
  ASSERT_EQ(logger.Initialize(kGroup, ::GetModuleHandleW(L"kernel32.dll"), nullptr, nullptr), 0u);
  std::wstring path;
  logger.GetComponentPath(path);
  // The component path is the group, a backslash, and the module's file name without its
  // extension; with a null module, the test executable is used.
  EXPECT_EQ(path, std::wstring(kGroup) + L"\\kernel32");

  CETWLogging withoutModule(&trace);
  ASSERT_EQ(withoutModule.Initialize(kGroup, nullptr, nullptr, nullptr), 0u);
  withoutModule.GetComponentPath(path);
  EXPECT_EQ(path, std::wstring(kGroup) + L"\\etwlogging_tests");

  std::wstring name;
  logger.GetModuleName(nullptr, name, false);
  EXPECT_EQ(name, L"etwlogging_tests.exe");
}

TEST(CETWLoggingInitialize, AGivenListenerIsSwitchedOnAndOwned) {
  FakeTraceSession trace;
  std::vector<RecordingListener::Call> calls;
  bool destroyed = false;
  CETWLogging logger(&trace);
  ASSERT_EQ(logger.Initialize(kGroup, nullptr, nullptr, new RecordingListener(calls, &destroyed)), 0u);
  // Initialize switches the given listener on once, with level 3.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].enable);
  EXPECT_EQ(calls[0].level, 3u);

  ASSERT_EQ(logger.Register(), 0u);
  FakeTraceSession::Session& session = trace.AddSession(0xD4, 5, 0x30);
  EXPECT_EQ(trace.Enable(session), 0u);
  EXPECT_EQ(trace.Disable(session), 0u);
  // An enable passes on the session's level and flags; a disable passes the logger's current
  // severity.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[1].enable);
  EXPECT_EQ(calls[1].level, 5u);
  EXPECT_EQ(calls[1].flags, 0x30u);
  EXPECT_FALSE(calls[2].enable);
  EXPECT_EQ(calls[2].level, logger.GetSeverity());
  // The logger still owns the listener, so it is deleted only when the logger is destroyed.
  EXPECT_FALSE(destroyed);
}

TEST(CETWLoggingSystem, RunsOnTheSystemTraceFunctions) {
  // The default constructor uses the system trace functions; Log returns 0 even though no session
  // receives the record.
  CETWLogging logger;
  ASSERT_EQ(logger.Initialize(kGroup, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(logger.Register(), 0u);
  EXPECT_EQ(logger.Log(L"Source", L"Ns::Class::function", 1, LOG_LEVEL_ERROR, L"not delivered"), 0u);
  EXPECT_EQ(logger.Uninitialize(), 0u);
}

TEST(CETWLoggingConcurrency, ConcurrentFirstRegistrationsRegisterOnce) {
  test::Watchdog watchdog;
  constexpr int kThreads = 8;
  FakeTraceSession trace;
  CETWLogging logger(&trace);
  ASSERT_EQ(logger.Initialize(kGroup, nullptr, nullptr, nullptr), 0u);

  // The first registration waits inside the system call until every other thread has started its own.
  test::Latch started(kThreads);
  // Every call into RegisterTraceGuidsW waits until all eight threads have counted down, so the
  // other threads call Register while the first is still inside the system call.
  trace.SetRegisterGate([&] { started.Wait(); });

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      started.CountDown();
      if (logger.Register() != 0) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly one thread reached the system call, and every thread got 0.
  EXPECT_EQ(trace.registerCalls, 1);
}

TEST(CETWLoggingConcurrency, NotificationsWhileThreadsLog) {
  test::Watchdog watchdog;
  constexpr int kLoggers = 4;
  constexpr int kRecords = 400;
  FakeTraceSession trace;
  CETWLogging logger(&trace);
  ASSERT_EQ(logger.Initialize(kGroup, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(logger.Register(), 0u);
  FakeTraceSession::Session& session = trace.AddSession(0xE5, 4);

  std::atomic<bool> stop{false};
  // Toggles the session for as long as the loggers run, so records race with enables and disables.
  std::thread notifier([&] {
    while (!stop.load()) {
      trace.Enable(session);
      trace.Disable(session);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRecords; ++i) logger.LogError(L"S", L"F", 1, L"record %d", i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  stop.store(true);
  notifier.join();

  // The record count is not checked, since records logged while the logger is off are dropped;
  // every record that was sent must carry session 0 or 0xE5 and all ten fields.
  for (const SentEvent& event : trace.Events()) {
    EXPECT_TRUE(event.session == 0 || event.session == 0xE5);
    EXPECT_EQ(ParsePayload(event.payload).size(), 10u);
  }
  // The notifier's last round ended with a disable, which released the handle; a fresh enable must
  // take it back.
  trace.Enable(session);
  EXPECT_TRUE(logger.IsOwnLoggerHandle(0xE5));
}

}  // namespace

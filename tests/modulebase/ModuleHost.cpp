/*
 * Implements the recording host that tests hand to InitializeModule in place of a real message
 * bus. Each bus entry point builds a BusCall tagged with its entry name, appends it to the
 * process-wide RecordingHost under its mutex, and answers with a fixed success or with a status a
 * test set on the host's atomic fields. Tests read back copies of the recorded calls and unload
 * requests. HostedModuleTest clears the log, resets the host and creates a module object around
 * each test, and destroys that object afterwards.
 */
#include "tests/modulebase/ModuleHost.h"

#include "support/etwlogging/LogMessage.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Fills only the entry name and handle, so the fields a caller leaves unset keep their defaults:
// null pointers, empty strings and id 0.
BusCall Call(const char* entry, MessageManagerHandle* handle) {
  BusCall call;
  call.entry = entry;
  call.handle = handle;
  return call;
}

// Both subscribe calls answer with the next id of the host, or 0 when it refuses subscriptions.
std::uint32_t RecordSubscription(const char* entry, MessageManagerHandle* handle, void* context,
                                 QuorlinkMessageCallback callback, const wchar_t* name, const wchar_t* subscriber) {
  BusCall call = Call(entry, handle);
  call.context = context;
  call.callback = reinterpret_cast<const void*>(callback);
  call.name = name;
  call.sender = subscriber;
  // A refused subscription takes no id. Otherwise NextSubscriptionId pre-increments, so the first
  // accepted subscription in the program gets 1.
  call.id = RecordingHost::Instance().refuseSubscriptions ? 0 : RecordingHost::Instance().NextSubscriptionId();
  RecordingHost::Instance().Record(call);
  return call.id;
}

}  // namespace

std::atomic<int> RecordingModule::live{0};

// A function-local static, so it is built on first use and shared by every test in the program.
RecordingHost& RecordingHost::Instance() {
  static RecordingHost host;
  return host;
}

// Leaves lastSubscriptionId_ untouched, so subscription ids keep rising across tests instead of
// restarting at 1.
void RecordingHost::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  unloads_.clear();
  unloadResult = MODULE_STATUS_SUCCESS;
  publishResult = MODULE_STATUS_SUCCESS;
  refuseSubscriptions = false;
  unloadRequests = 0;
}

// Returns a copy taken under the lock, so a test can inspect it while module threads keep
// recording.
std::vector<BusCall> RecordingHost::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingHost::Entries() {
  std::vector<std::string> entries;
  // Iterates the copy from Calls, so the names are built outside the lock.
  for (const BusCall& call : Calls()) entries.push_back(call.entry);
  return entries;
}

std::vector<UnloadCall> RecordingHost::Unloads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return unloads_;
}

void RecordingHost::Record(const BusCall& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

void RecordingHost::RecordUnload(void* context, const wchar_t* moduleName) {
  std::lock_guard<std::mutex> lock(mutex_);
  unloads_.push_back({context, moduleName});
}

// The header is not recorded. The return value comes from publishResult, so a test can make
// publishing fail by setting that field.
std::uint32_t HostPublish(MessageManagerHandle* handle, const MessageHeader*, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload) {
  BusCall call = Call("Publish", handle);
  call.name = name;
  call.sender = sender;
  call.payload = payload;
  RecordingHost::Instance().Record(call);
  return RecordingHost::Instance().publishResult;
}

// Records the reply context and callback but not the reply index, header or last value, and always
// answers success.
std::uint32_t HostRequest(MessageManagerHandle* handle, std::uint64_t, void* replyContext,
                          QuorlinkReplyCallback callback, const MessageHeader*, const wchar_t* name,
                          const wchar_t* sender, const wchar_t* payload, std::uint64_t) {
  BusCall call = Call("Request", handle);
  call.context = replyContext;
  call.callback = reinterpret_cast<const void*>(callback);
  call.name = name;
  call.sender = sender;
  call.payload = payload;
  RecordingHost::Instance().Record(call);
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t HostInvalidateReplyCallback(MessageManagerHandle* handle, QuorlinkReplyCallback callback) {
  BusCall call = Call("InvalidateReplyCallback", handle);
  call.callback = reinterpret_cast<const void*>(callback);
  RecordingHost::Instance().Record(call);
  return MODULE_STATUS_SUCCESS;
}

std::uint32_t HostSubscribe(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                            const wchar_t* messageName, const wchar_t* subscriberName) {
  return RecordSubscription("Subscribe", handle, context, callback, messageName, subscriberName);
}

std::uint32_t HostSubscribeFilter(MessageManagerHandle* handle, void* context, QuorlinkMessageCallback callback,
                                  const wchar_t* messageNameRegex, const wchar_t* subscriberName) {
  return RecordSubscription("SubscribeFilter", handle, context, callback, messageNameRegex, subscriberName);
}

// The recorded id can be matched against the id a subscribe call returned earlier.
std::uint32_t HostUnsubscribe(MessageManagerHandle* handle, std::uint32_t id) {
  BusCall call = Call("Unsubscribe", handle);
  call.id = id;
  RecordingHost::Instance().Record(call);
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus HostUnload(void* context, const wchar_t* moduleName) {
  ++RecordingHost::Instance().unloadRequests;
  RecordingHost::Instance().RecordUnload(context, moduleName);
  // Returns unloadResult, so a test can make the unload request fail.
  return RecordingHost::Instance().unloadResult;
}

void ExpectOneRecord(const std::wstring& sourceFile, const std::wstring& function, std::uint32_t line,
                     const std::wstring& message) {
  const std::vector<LoggedRecord> records = TestLog().Records();
  // A failed ASSERT returns only from this helper, so records[0] is never read when the log is
  // empty. The calling test still continues.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, static_cast<std::uint32_t>(LOG_LEVEL_ERROR));
  EXPECT_EQ(records[0].sourceFile, sourceFile);
  EXPECT_EQ(records[0].function, function);
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].message, message);
}

// handle->module must point to a RecordingModule; the cast does not check it.
RecordingModule& RecordingModuleOf(ModuleHandle* handle) { return *static_cast<RecordingModule*>(handle->module); }

ModuleStatus InitializeWith(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t* configFilePath,
                            std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values) {
  // kBusHandle and kUnloadContext are fixed values, so tests can compare them with the handle and
  // context the host recorded.
  return InitializeModule(handle, moduleName, configFilePath, count, names, values, kBusHandle, &HostPublish,
                          &HostRequest, &HostInvalidateReplyCallback, &HostSubscribe, &HostSubscribeFilter,
                          &HostUnsubscribe, kUnloadContext, &HostUnload);
}

void HostedModuleTest::SetUp() {
  TestLog().Clear();
  RecordingHost::Instance().Reset();
  // The log and host are cleared before NewModule runs, so anything NewModule logs or records
  // counts for the current test.
  ASSERT_EQ(NewModule(&handle), MODULE_STATUS_SUCCESS);
}

void HostedModuleTest::TearDown() {
  EXPECT_EQ(DestroyModule(handle), MODULE_STATUS_SUCCESS);
  // Nulling the handle lets Restart's SetUp store the new module in it.
  handle = nullptr;
}

void HostedModuleTest::Restart() {
  // Going through SetUp clears the log and resets the host, so one case's records never leak into
  // the next.
  TearDown();
  SetUp();
}

}  // namespace test

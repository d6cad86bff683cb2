/*
 * Provides a simulated Windows library environment for module manager tests: a fake bus library
 * and up to kMaxFakeLibraries fake module libraries, reached through a DLL API that the real
 * DllLoader calls. FakeWorldDllAPI matches file paths and handles to the bus or to a library,
 * counts loads and frees, and returns export addresses from per-library tables. Each exported
 * function finds the single live FakeWorld through a global pointer. It records every call as an
 * event and reports misuse, such as calls into unloaded files or overlapping exports, as
 * violations. Tests read, count or wait for events and finish with ExpectClean.
 */
#include "tests/framework/ModuleManagerFakes.h"

#include "framework/DllLoader.h"
#include "framework/LibraryFactory.h"
#include "framework/message/Message.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace test {
namespace {

// Set by the FakeWorld constructor and cleared by its destructor, so only one world may exist at a
// time, and every export must run while it lives.
FakeWorld* g_world = nullptr;

constexpr wchar_t kBusFile[] = L"Quorlink.dll";
// The bus exports ignore their handle argument, so this fixed value only has to be handed out by
// BusNew and passed back unchanged.
MessageManagerHandle* const kBusInstance = reinterpret_cast<MessageManagerHandle*>(0xB05);

// Copies each wide character into a char, which keeps ASCII names such as Mod3 intact.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The export functions of module library N: each library has its own addresses, as separate files would.
template <std::size_t N>
ModuleStatus FakeNewModule(ModuleHandle** out) {
  // Because N is a template argument, FakeNewModule<0> and FakeNewModule<1> have different
  // addresses, and the loader can tell libraries apart by the pointers it looks up.
  return FakeWorld::Current().Library(N).NewModule(out);
}
template <std::size_t N>
ModuleStatus FakeDestroyModule(ModuleHandle* handle) {
  return FakeWorld::Current().Library(N).Export("DestroyModule", handle);
}
template <std::size_t N>
ModuleStatus FakeInitializeModule(ModuleHandle* handle, const wchar_t* moduleName, const wchar_t*, std::uint32_t,
                                  const wchar_t* const*, const wchar_t* const*, MessageManagerHandle*, PublishFunction,
                                  RequestFunction, InvalidateReplyCallbackFunction, SubscribeFunction,
                                  SubscribeFilterFunction, UnsubscribeFunction, void* unloadContext,
                                  UnloadFunction unloadFunction) {
  // Only the name and the unload hook are kept; the bus handle and the bus function pointers are
  // dropped.
  return FakeWorld::Current().Library(N).InitializeModule(handle, moduleName, unloadContext, unloadFunction);
}
template <std::size_t N>
ModuleStatus FakeStartModule(ModuleHandle* handle) {
  return FakeWorld::Current().Library(N).Export("StartModule", handle);
}
template <std::size_t N>
ModuleStatus FakeStopModule(ModuleHandle* handle) {
  return FakeWorld::Current().Library(N).Export("StopModule", handle);
}
template <std::size_t N>
ModuleStatus FakeUninitializeModule(ModuleHandle* handle) {
  return FakeWorld::Current().Library(N).Export("UninitializeModule", handle);
}
template <std::size_t N>
ModuleStatus FakeDirectMessage(ModuleHandle* handle, const MessageHeader*, const wchar_t* name, const wchar_t*,
                               const wchar_t*) {
  // A null message name is recorded as an empty detail, so the string copy into Record never sees
  // null.
  return FakeWorld::Current().Library(N).Export("DirectMessage", handle, name != nullptr ? name : L"");
}

using ExportSet = std::array<void*, 7>;

// The order of this set must match kModuleExportNames, because the FakeModuleLibrary constructor
// pairs the two by position.
template <std::size_t N>
ExportSet ExportsOf() {
  return {reinterpret_cast<void*>(&FakeNewModule<N>),        reinterpret_cast<void*>(&FakeDestroyModule<N>),
          reinterpret_cast<void*>(&FakeInitializeModule<N>), reinterpret_cast<void*>(&FakeStartModule<N>),
          reinterpret_cast<void*>(&FakeStopModule<N>),       reinterpret_cast<void*>(&FakeUninitializeModule<N>),
          reinterpret_cast<void*>(&FakeDirectMessage<N>)};
}

// Expands to ExportsOf<0>() through ExportsOf<count-1>(), one set per possible library index.
template <std::size_t... N>
std::array<ExportSet, sizeof...(N)> AllExportSets(std::index_sequence<N...>) {
  return {ExportsOf<N>()...};
}

// Built once on first use, so every library with the same index gets the same addresses.
const std::array<ExportSet, kMaxFakeLibraries>& ExportSets() {
  static const std::array<ExportSet, kMaxFakeLibraries> sets =
      AllExportSets(std::make_index_sequence<kMaxFakeLibraries>{});
  return sets;
}

constexpr const char* kModuleExportNames[] = {"NewModule",  "DestroyModule",      "InitializeModule", "StartModule",
                                              "StopModule", "UninitializeModule", "DirectMessage"};

// The bus library's exports.
std::uint32_t BusNew(MessageManagerHandle** out) {
  // The out pointer is written only on success, so a forced failure leaves the caller's value
  // untouched.
  const std::uint32_t result = FakeWorld::Current().Bus().Call("NewMessageManager");
  if (result == MODULE_STATUS_SUCCESS) *out = kBusInstance;
  return result;
}
std::uint32_t BusDestroy(MessageManagerHandle*) { return FakeWorld::Current().Bus().Call("DestroyMessageManager"); }
std::uint32_t BusInitialize(MessageManagerHandle*, const wchar_t*) {
  return FakeWorld::Current().Bus().Call("InitializeMessageManager");
}
std::uint32_t BusStart(MessageManagerHandle*) { return FakeWorld::Current().Bus().Call("StartMessageManager"); }
std::uint32_t BusStop(MessageManagerHandle*, std::uint32_t) {
  return FakeWorld::Current().Bus().Call("StopMessageManager");
}
std::uint32_t BusPublish(MessageManagerHandle*, const MessageHeader*, const wchar_t*, const wchar_t*, const wchar_t*) {
  return FakeWorld::Current().Bus().Call("Publish");
}
std::uint32_t BusRequest(MessageManagerHandle*, std::uint64_t, void*, QuorlinkReplyCallback, const MessageHeader*,
                         const wchar_t*, const wchar_t*, const wchar_t*, std::uint64_t) {
  return FakeWorld::Current().Bus().Call("Request");
}
std::uint32_t BusInvalidate(MessageManagerHandle*, QuorlinkReplyCallback) {
  return FakeWorld::Current().Bus().Call("InvalidateReplyCallback");
}
std::uint32_t BusSubscribe(MessageManagerHandle*, void* context, QuorlinkMessageCallback callback, const wchar_t* name,
                           const wchar_t* subscriber) {
  return FakeWorld::Current().Bus().Subscribe(context, callback, name, subscriber);
}
std::uint32_t BusSubscribeFilter(MessageManagerHandle*, void*, QuorlinkMessageCallback, const wchar_t*,
                                 const wchar_t*) {
  // The forced result, if any, is recorded but not returned; this export always reports 0.
  FakeWorld::Current().Bus().Call("SubscribeFilter");
  return 0;
}
std::uint32_t BusUnsubscribe(MessageManagerHandle*, std::uint32_t id) {
  return FakeWorld::Current().Bus().Unsubscribe(id);
}

// Shared by all FakeWorld instances; getProcAddress searches it for the bus handle, and an unknown
// name returns null.
const std::map<std::string, void*>& BusExports() {
  static const std::map<std::string, void*> exports = {
      {"NewMessageManager", reinterpret_cast<void*>(&BusNew)},
      {"DestroyMessageManager", reinterpret_cast<void*>(&BusDestroy)},
      {"InitializeMessageManager", reinterpret_cast<void*>(&BusInitialize)},
      {"StartMessageManager", reinterpret_cast<void*>(&BusStart)},
      {"StopMessageManager", reinterpret_cast<void*>(&BusStop)},
      {"Publish", reinterpret_cast<void*>(&BusPublish)},
      {"Request", reinterpret_cast<void*>(&BusRequest)},
      {"InvalidateReplyCallback", reinterpret_cast<void*>(&BusInvalidate)},
      {"Subscribe", reinterpret_cast<void*>(&BusSubscribe)},
      {"SubscribeFilter", reinterpret_cast<void*>(&BusSubscribeFilter)},
      {"Unsubscribe", reinterpret_cast<void*>(&BusUnsubscribe)},
  };
  return exports;
}

// Runs its function when the scope closes, also while an exception unwinds.
template <typename Function>
class AtScopeExit {
 public:
  explicit AtScopeExit(Function function) : function_(std::move(function)) {}
  // Calls the function even when the scope is left by an exception thrown from a hook, so the
  // counter it restores stays balanced.
  ~AtScopeExit() { function_(); }

 private:
  Function function_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

ModuleStatus FakeModule::Unload(const wchar_t* moduleName) {
  // A module whose InitializeModule never ran has no unload hook, so the call is refused with an
  // invalid-state status.
  if (unloadFunction == nullptr) return MODULE_STATUS_INVALID_STATE;
  // A null name falls back to the name the module received in InitializeModule.
  return unloadFunction(unloadContext, moduleName != nullptr ? moduleName : name.c_str());
}

FakeModuleLibrary::FakeModuleLibrary(std::size_t index) : index_(index) {
  const ExportSet& set = ExportSets().at(index);
  // Gives this library the address set for its own index, keyed by export name. ExportSets().at
  // throws std::out_of_range if the index is kMaxFakeLibraries or more.
  for (std::size_t i = 0; i < set.size(); ++i) exports[kModuleExportNames[i]] = set[i];
}

std::wstring FakeModuleLibrary::Name() const { return L"Mod" + std::to_wstring(index_); }
std::wstring FakeModuleLibrary::FileName() const { return Name() + L".dll"; }
// Handles are spaced 0x10000 apart from 0x10000000; index 2 gives 0x10020000. None of them can
// equal BusHandle, which lies below that base.
HMODULE FakeModuleLibrary::Handle() const { return reinterpret_cast<HMODULE>(0x10000000 + index_ * 0x10000); }

FakeModule* FakeModuleLibrary::LastModule() {
  std::lock_guard<std::mutex> lock(mutex_);
  return modules_.empty() ? nullptr : modules_.back().get();
}

void FakeModuleLibrary::RunCallback(const std::function<void(FakeModule& module)>& body) {
  FakeWorld& world = FakeWorld::Current();
  // Checking the load count both before and after body catches a file that was freed while its
  // callback was still running.
  if (loads_ == 0) world.Violation(Narrow(Name()) + ": a callback began while its file was not loaded");
  world.Record("callback", FileName());
  // The body runs on the newest module only, and it is skipped when the library has not created
  // any module yet.
  FakeModule* module = LastModule();
  if (module != nullptr) body(*module);
  if (loads_ == 0) world.Violation(Narrow(Name()) + ": a callback ran on after its file was freed");
  world.Record("callback ended", FileName());
}

ModuleStatus FakeModuleLibrary::NewModule(ModuleHandle** out) {
  FakeWorld& world = FakeWorld::Current();
  world.Record("NewModule", FileName());
  // The call is recorded and checked before any forced result applies, so a failing NewModule
  // still shows up in the event list.
  if (loads_ == 0) world.Violation(Narrow(Name()) + ": NewModule while its file is not loaded");
  const auto forced = results.find("NewModule");
  // A forced failure returns before a module is created, so LastModule and the handle stay as they
  // were.
  if (forced != results.end() && forced->second != MODULE_STATUS_SUCCESS) return forced->second;
  std::lock_guard<std::mutex> lock(mutex_);
  modules_.push_back(std::make_unique<FakeModule>());
  modules_.back()->library = this;
  *out = reinterpret_cast<ModuleHandle*>(modules_.back().get());
  return MODULE_STATUS_SUCCESS;
}

// Used by every module export except NewModule, in this order: record the call, check the load
// count and the module, run the hook, then pick the status.
ModuleStatus FakeModuleLibrary::Export(const char* name, ModuleHandle* handle, const std::wstring& detail) {
  FakeWorld& world = FakeWorld::Current();
  world.Record(name, FileName(), detail);
  const std::string who = Narrow(Name()) + ": " + name;
  FakeModule* const module = reinterpret_cast<FakeModule*>(handle);
  if (loads_ == 0) world.Violation(who + " while its file is not loaded");
  // A null handle returns before the counter is raised, so no AtScopeExit is needed on this path.
  if (module == nullptr) {
    world.Violation(who + " without a module object");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  if (module->destroyed) world.Violation(who + " after DestroyModule");
  // fetch_add returns the old value, so anything other than zero means another export of this
  // library is already running, whichever module it serves.
  if (running_.fetch_add(1) != 0) world.Violation(who + " while another export of the module runs");
  AtScopeExit leave([this] { running_.fetch_sub(1); });
  // The hook runs before destroyed is set, so a hook for DestroyModule still sees the module as
  // live, and it may throw because the guard above restores the counter.
  if (hook) hook(name, *module);
  // The module object stays in modules_ after it is destroyed, so later calls through the stale
  // handle can still be recorded as violations.
  if (std::string(name) == "DestroyModule") module->destroyed = true;
  const auto forced = results.find(name);
  return forced == results.end() ? MODULE_STATUS_SUCCESS : forced->second;
}

ModuleStatus FakeModuleLibrary::InitializeModule(ModuleHandle* handle, const wchar_t* moduleName, void* unloadContext,
                                                 UnloadFunction unloadFunction) {
  FakeModule* const module = reinterpret_cast<FakeModule*>(handle);
  if (module != nullptr) {
    // The fields are stored before Export runs, so a hook for InitializeModule can already read
    // the name and unload hook.
    module->name = moduleName;
    module->unloadContext = unloadContext;
    module->unloadFunction = unloadFunction;
  }
  return Export("InitializeModule", handle);
}

void FakeModuleLibrary::Loaded() {
  ++loads_;
  FakeWorld::Current().Record("load", FileName());
}

void FakeModuleLibrary::Freed() {
  FakeWorld& world = FakeWorld::Current();
  world.Record("free", FileName());
  // fetch_sub returns the count before the decrement, so a value of zero or less means this free
  // had no matching load.
  if (loads_.fetch_sub(1) <= 0) world.Violation(Narrow(Name()) + ": freed more often than loaded");
}

// ---------------------------------------------------------------------------------------------------------------

std::uint32_t FakeBus::Call(const char* exportName) {
  FakeWorld& world = FakeWorld::Current();
  world.Record(exportName, kBusFile);
  if (loads == 0) world.Violation(std::string("bus: ") + exportName + " while its file is not loaded");
  const auto forced = results.find(exportName);
  // A missing entry in results means success; an entry makes that export return the stored value.
  return forced == results.end() ? MODULE_STATUS_SUCCESS : forced->second;
}

std::uint32_t FakeBus::Subscribe(void* context, QuorlinkMessageCallback callback, const wchar_t* name,
                                 const wchar_t* subscriber) {
  FakeWorld::Current().Record("Subscribe", kBusFile, name);
  const auto forced = results.find("Subscribe");
  // Any forced entry for Subscribe makes the call fail with id 0 and register nothing, whatever
  // value is stored.
  if (forced != results.end()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Pre-incrementing gives each new subscription a fresh id, one above the last id handed out.
  const std::uint32_t id = ++lastId_;
  subscriptions_[id] = {id, context, callback, name, subscriber};
  return id;
}

std::uint32_t FakeBus::Unsubscribe(std::uint32_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = subscriptions_.find(id);
  // An unknown or already removed id returns not-found without waiting.
  if (found == subscriptions_.end()) return MODULE_STATUS_NOT_FOUND;
  const std::wstring name = found->second.name;
  // The entry is erased before the wait, so no new Deliver can pick it up while running ones
  // finish.
  subscriptions_.erase(found);
  const DWORD self = ::GetCurrentThreadId();
  // Blocks until no other thread is inside a callback for this id; calls from the delivering
  // thread itself are exempt, so a callback that unsubscribes itself does not deadlock.
  idle_.wait(lock, [&] {
    for (const auto& call : running_) {
      if (call.first == id && call.second != self) return false;
    }
    return true;
  });
  lock.unlock();
  // Recorded after the lock is released, because Record takes the world's mutex, and the event
  // then marks the point after which no callback for the id is still running.
  FakeWorld::Current().Record("Unsubscribe", kBusFile, name);
  return MODULE_STATUS_SUCCESS;
}

std::vector<FakeBus::Subscription> FakeBus::Subscriptions() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Subscription> all;
  for (const auto& entry : subscriptions_) all.push_back(entry.second);
  return all;
}

// Returns the number of callbacks run. A name with no subscriptions creates the message, calls
// nothing and returns 0.
std::size_t FakeBus::Deliver(const std::wstring& name, const std::wstring& payload) {
  const DWORD self = ::GetCurrentThreadId();
  std::vector<Subscription> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches are copied and marked as running while the lock is held, so a concurrent Unsubscribe
    // either misses them or waits for them.
    for (const auto& entry : subscriptions_) {
      if (entry.second.name != name) continue;
      matching.push_back(entry.second);
      running_.insert({entry.first, self});
    }
  }
  const std::shared_ptr<Vorlund::Message> message = Vorlund::Message::create(name, L"sender", payload);
  for (const Subscription& subscription : matching) {
    FakeWorld::Current().Record("deliver", kBusFile, name);
    // Callbacks run without the bus lock, so they may subscribe, unsubscribe or deliver again
    // without deadlocking.
    subscription.callback(subscription.context, message->header.get(), message->name.c_str(), message->sender.c_str(),
                          message->payload.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    // Removes one matching entry, not all of them, so nested deliveries of the same id on one
    // thread stay counted.
    running_.erase(running_.find({subscription.id, self}));
  }
  // Waiters in Unsubscribe wake only after every matching callback of this call has returned.
  idle_.notify_all();
  return matching.size();
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

std::wstring FullPath(const std::wstring& fileName) { return std::wstring(FakeWorld::kFolder) + L"\\" + fileName; }

}  // namespace

bool FakeWorldDllAPI::loadLibrary(const wchar_t* path, HMODULE* out) {
  FakeWorld& world = FakeWorld::Current();
  // Paths must match the folder and file name exactly as FullPath builds them; for example, Mod0
  // is found only under kFolder followed by a backslash and Mod0.dll.
  if (path == FullPath(kBusFile)) {
    // A simulated load failure returns before the count goes up, so no matching free is expected
    // afterwards.
    if (world.Bus().loadFails) return false;
    ++world.Bus().loads;
    world.Record("load", kBusFile);
    *out = FakeWorld::BusHandle();
    return true;
  }
  for (std::size_t i = 0; i < world.LibraryCount(); ++i) {
    FakeModuleLibrary& library = world.Library(i);
    if (path != FullPath(library.FileName())) continue;
    if (library.loadFails) return false;
    library.Loaded();
    *out = library.Handle();
    return true;
  }
  // An unknown path fails quietly without a violation, like a missing file.
  return false;
}

void* FakeWorldDllAPI::getProcAddress(HMODULE module, const char* name) {
  FakeWorld& world = FakeWorld::Current();
  const std::map<std::string, void*>* exports = nullptr;
  int loads = 0;
  if (module == FakeWorld::BusHandle()) {
    exports = &BusExports();
    loads = world.Bus().loads;
  } else {
    for (std::size_t i = 0; i < world.LibraryCount(); ++i) {
      if (world.Library(i).Handle() != module) continue;
      exports = &world.Library(i).exports;
      loads = world.Library(i).Loads();
    }
  }
  // Also covers a handle that was never returned or whose file is already freed, since both leave
  // exports null or loads at zero.
  if (exports == nullptr || loads == 0) {
    world.Violation(std::string("lookup of ") + name + " in a library that is not loaded");
    return nullptr;
  }
  // missingExport makes one bus export look absent so tests can exercise a lookup failure, and it
  // is checked only once the file is known to be loaded.
  if (module == FakeWorld::BusHandle() && world.Bus().missingExport == name) return nullptr;
  const auto found = exports->find(name);
  return found == exports->end() ? nullptr : found->second;
}

bool FakeWorldDllAPI::freeLibrary(HMODULE module) {
  FakeWorld& world = FakeWorld::Current();
  if (module == FakeWorld::BusHandle()) {
    world.Record("free", kBusFile);
    if (world.Bus().loads.fetch_sub(1) <= 0) world.Violation("bus: freed more often than loaded");
    return true;
  }
  for (std::size_t i = 0; i < world.LibraryCount(); ++i) {
    if (world.Library(i).Handle() != module) continue;
    world.Library(i).Freed();
    return true;
  }
  world.Violation("free of an unknown library");
  return false;
}

// ---------------------------------------------------------------------------------------------------------------

FakeWorld::FakeWorld(std::size_t count, std::size_t moduleCount) {
  // Checked before g_world is set, so a rejected world never becomes current.
  if (count > kMaxFakeLibraries) throw std::invalid_argument("too many fake libraries");
  g_world = this;
  paths->folders = {kFolder};
  paths->files.insert(FullPath(kBusFile));
  for (std::size_t i = 0; i < count; ++i) {
    libraries_.push_back(std::make_unique<FakeModuleLibrary>(i));
    paths->files.insert(FullPath(libraries_.back()->FileName()));
    // Only the first moduleCount libraries are configured; for example, FakeWorld(3, 2) configures
    // Mod0 and Mod1, while Mod2 exists only as a file on the path list.
    if (i < moduleCount) config->modules.push_back(ModuleConfigOf(i));
  }
  config->quorlink.binary_file = kBusFile;
}

FakeWorld::~FakeWorld() { g_world = nullptr; }

// Dereferences g_world without a check, so every export and test call needs a live FakeWorld.
FakeWorld& FakeWorld::Current() { return *g_world; }

HMODULE FakeWorld::BusHandle() { return reinterpret_cast<HMODULE>(0x0F000000); }

Vorlund::ModuleConfig FakeWorld::ModuleConfigOf(std::size_t index) const {
  Vorlund::ModuleConfig moduleConfig;
  moduleConfig.name = libraries_.at(index)->Name();
  moduleConfig.binary_file = libraries_.at(index)->FileName();
  return moduleConfig;
}

std::shared_ptr<Vorlund::ModuleManager> FakeWorld::MakeManager(bool onDemand) {
  // The real loader and factory are built over the fake api, so the manager's whole load path runs
  // through FakeWorldDllAPI.
  auto factory = std::make_shared<Vorlund::LibraryFactory>(std::make_shared<Vorlund::DllLoader>(api));
  return std::make_shared<Vorlund::ModuleManager>(onDemand, factory, paths);
}

void FakeWorld::Record(const std::string& what, const std::wstring& library, const std::wstring& detail) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({what, library, ::GetCurrentThreadId(), detail});
  }
  // Notifying after the lock is released wakes WaitFor callers, which check their condition
  // against the new event.
  recorded_.notify_all();
}

// Violations do not notify recorded_, so WaitFor never wakes for them.
void FakeWorld::Violation(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  violations_.push_back(text);
}

// Returns a copy under the lock, so callers can iterate while other threads keep recording.
std::vector<FakeEvent> FakeWorld::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<FakeEvent> FakeWorld::EventsOf(const std::wstring& library) {
  std::vector<FakeEvent> found;
  for (const FakeEvent& event : Events()) {
    if (event.library == library) found.push_back(event);
  }
  return found;
}

std::vector<std::string> FakeWorld::CallsOf(const std::wstring& library) {
  std::vector<std::string> calls;
  for (const FakeEvent& event : EventsOf(library)) {
    // Leaves out load, free and every event whose name starts with callback, which also covers
    // callback ended, and keeps only export calls.
    if (event.what != "load" && event.what != "free" && event.what.compare(0, 8, "callback") != 0) {
      calls.push_back(event.what);
    }
  }
  return calls;
}

// Returns the position of the first matching event in recording order, or -1 if there is none; an
// empty library name matches any library.
int FakeWorld::IndexOf(const std::string& what, const std::wstring& library) {
  const std::vector<FakeEvent> events = Events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].what == what && (library.empty() || events[i].library == library)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> FakeWorld::Violations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

namespace {

std::size_t Matching(const std::vector<FakeEvent>& events, const std::string& what, const std::wstring& library) {
  std::size_t count = 0;
  for (const FakeEvent& event : events) {
    if (event.what == what && (library.empty() || event.library == library)) ++count;
  }
  return count;
}

}  // namespace

// Waits with no time limit until at least count matching events exist, and returns at once if they
// are already there.
void FakeWorld::WaitFor(const std::string& what, const std::wstring& library, std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  recorded_.wait(lock, [&] { return Matching(events_, what, library) >= count; });
}

std::size_t FakeWorld::CountOf(const std::string& what, const std::wstring& library) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Matching(events_, what, library);
}

// Every load counter must be back at zero, so each successful load needs a matching free.
bool FakeWorld::AllFreed() {
  if (bus_.loads != 0) return false;
  for (const auto& library : libraries_) {
    if (library->Loads() != 0) return false;
  }
  return true;
}

void FakeWorld::ExpectClean() {
  const std::vector<std::string> violations = Violations();
  // Google Test evaluates the streamed message only when the check fails, so front is called only
  // when at least one violation exists.
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations, the first: " << violations.front();
  EXPECT_TRUE(AllFreed());
}

}  // namespace test

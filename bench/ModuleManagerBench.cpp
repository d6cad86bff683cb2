// How much the module manager adds to the work it drives. One cycle: a manager over the stand-in bus and two copies
// of the test module library that ask to leave from their StartModule, through initialize, start, wait, stop and
// release. The floor: the same calls made directly on the same three libraries (load, resolve, bus new, initialize,
// start, each module's New, Initialize, Start, Stop, Uninitialize and Destroy, bus stop and destroy, free), with
// no manager, no worker thread and no records. Prints both figures and their ratio; the goal is a ratio of at most
// 1.5. The two kinds of cycle alternate and each figure is a median, so that the rest of the machine's work weighs
// on both alike. Run by scripts/bench.

#include "common/ModuleContract.h"
#include "common/QuorlinkApi.h"
#include "framework/AppConfig.h"
#include "framework/ModuleManager.h"
#include "support/zephrane/ProcessHelpers.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCycles = 100;
constexpr int kWarmUp = 5;
const wchar_t* const kModules[] = {L"BenchFirst", L"BenchSecond"};

std::wstring BinaryFolder() {
  std::wstring folder;
  std::wstring fileName;
  getModuleDirectoryAndName(nullptr, folder, false, fileName);
  return folder;
}

// The configuration of every cycle, kept in memory: the bus from the program's folder, the modules from the work
// folder.
class BenchConfig : public Vorlund::AppConfig {
 public:
  BenchConfig(std::wstring busFolder, std::wstring moduleFolder)
      : busFolder_(std::move(busFolder)), moduleFolder_(std::move(moduleFolder)) {}

  ModuleStatus load() override { return MODULE_STATUS_SUCCESS; }
  std::wstring getAppCode() override { return L"BENCH"; }
  std::vector<std::wstring> getSearchPaths() override { return {}; }
  Vorlund::QuorlinkConfig getQuorlinkConfig() override {
    Vorlund::QuorlinkConfig bus;
    bus.binary_file = L"Quorlink.dll";
    bus.binary_path = busFolder_;
    return bus;
  }
  std::vector<Vorlund::ModuleConfig> getModuleConfigs() override {
    std::vector<Vorlund::ModuleConfig> modules;
    for (const wchar_t* name : kModules) {
      Vorlund::ModuleConfig module;
      module.name = name;
      module.binary_file = std::wstring(name) + L".dll";
      module.binary_path = moduleFolder_;
      modules.push_back(module);
    }
    return modules;
  }

 private:
  std::wstring busFolder_;
  std::wstring moduleFolder_;
};

bool ManagerCycle(const std::shared_ptr<Vorlund::AppConfig>& config) {
  auto manager = std::make_shared<Vorlund::ModuleManager>(false, nullptr, nullptr);
  const bool ok = manager->initialize(config, {{L"data_keys", L"os_type"}}) == MODULE_STATUS_SUCCESS &&
                  manager->start() == MODULE_STATUS_SUCCESS && manager->wait() == MODULE_STATUS_SUCCESS &&
                  manager->stop() == MODULE_STATUS_SUCCESS;
  manager.reset();
  return ok;
}

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& out) {
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return out != nullptr;
}

// What the modules' unload requests reach in the floor: nothing is queued.
ModuleStatus IgnoreUnload(void*, const wchar_t*) { return MODULE_STATUS_SUCCESS; }

bool FloorCycle(const std::wstring& busFolder, const std::wstring& moduleFolder) {
  Zephrane::UniqueModule bus(::LoadLibraryW((busFolder + L"\\Quorlink.dll").c_str()));
  if (!bus) return false;
  NewMessageManagerFunction newBus = nullptr;
  DestroyMessageManagerFunction destroyBus = nullptr;
  InitializeMessageManagerFunction initializeBus = nullptr;
  StartMessageManagerFunction startBus = nullptr;
  StopMessageManagerFunction stopBus = nullptr;
  QuorlinkApiTable table = {};
  if (!Resolve(bus.get(), "NewMessageManager", newBus) || !Resolve(bus.get(), "DestroyMessageManager", destroyBus) ||
      !Resolve(bus.get(), "InitializeMessageManager", initializeBus) ||
      !Resolve(bus.get(), "StartMessageManager", startBus) || !Resolve(bus.get(), "StopMessageManager", stopBus) ||
      !Resolve(bus.get(), "Publish", table.Publish) || !Resolve(bus.get(), "Request", table.Request) ||
      !Resolve(bus.get(), "InvalidateReplyCallback", table.InvalidateReplyCallback) ||
      !Resolve(bus.get(), "Subscribe", table.Subscribe) ||
      !Resolve(bus.get(), "SubscribeFilter", table.SubscribeFilter) ||
      !Resolve(bus.get(), "Unsubscribe", table.Unsubscribe)) {
    return false;
  }
  if (newBus(&table.handle) != 0 || initializeBus(table.handle, L"") != 0 || startBus(table.handle) != 0) return false;

  const wchar_t* const names[] = {L"data_keys"};
  const wchar_t* const values[] = {L"os_type"};
  bool ok = true;
  for (const wchar_t* name : kModules) {
    Zephrane::UniqueModule module(::LoadLibraryW((moduleFolder + L"\\" + name + L".dll").c_str()));
    if (!module) return false;
    NewModuleFunction newModule = nullptr;
    DestroyModuleFunction destroyModule = nullptr;
    InitializeModuleFunction initializeModule = nullptr;
    StartModuleFunction startModule = nullptr;
    StopModuleFunction stopModule = nullptr;
    UninitializeModuleFunction uninitializeModule = nullptr;
    DirectMessageFunction directMessage = nullptr;
    if (!Resolve(module.get(), "NewModule", newModule) || !Resolve(module.get(), "DestroyModule", destroyModule) ||
        !Resolve(module.get(), "InitializeModule", initializeModule) ||
        !Resolve(module.get(), "StartModule", startModule) || !Resolve(module.get(), "StopModule", stopModule) ||
        !Resolve(module.get(), "UninitializeModule", uninitializeModule) ||
        !Resolve(module.get(), "DirectMessage", directMessage)) {
      return false;
    }
    ModuleHandle* handle = nullptr;
    if (newModule(&handle) != 0) return false;
    ok = initializeModule(handle, name, L"", 1, names, values, table.handle, table.Publish, table.Request,
                          table.InvalidateReplyCallback, table.Subscribe, table.SubscribeFilter, table.Unsubscribe,
                          nullptr, &IgnoreUnload) == 0 &&
         startModule(handle) == 0 && stopModule(handle) == 0 && uninitializeModule(handle) == 0 && ok;
    ok = destroyModule(handle) == 0 && ok;
  }
  ok = stopBus(table.handle, 0) == 0 && ok;
  ok = destroyBus(table.handle) == 0 && ok;
  return ok;
}

template <typename Cycle>
double Milliseconds(Cycle cycle, bool& ok) {
  const auto begin = std::chrono::steady_clock::now();
  ok = cycle() && ok;
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  return elapsed.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain() {
  const std::wstring binaries = BinaryFolder();
  wchar_t temp[MAX_PATH] = {};
  if (::GetTempPathW(MAX_PATH, temp) == 0) return 2;
  const std::wstring work = std::wstring(temp) + L"corvane-bench-" + std::to_wstring(::GetCurrentProcessId());
  removeDirectoryTree(work.c_str());
  if (!createDirectoryPath(work.c_str(), nullptr)) return 2;
  for (const wchar_t* name : kModules) {
    const std::wstring stem = work + L"\\" + name;
    if (!::CopyFileW((binaries + L"\\TestModule.dll").c_str(), (stem + L".dll").c_str(), FALSE)) return 2;
    ::WritePrivateProfileStringW(L"Unload", L"From", L"StartModule", (stem + L".ini").c_str());
  }

  bool ok = true;
  const auto config = std::make_shared<BenchConfig>(binaries, work);
  const auto managerCycle = [&] { return ManagerCycle(config); };
  const auto floorCycle = [&] { return FloorCycle(binaries, work); };
  for (int i = 0; i < kWarmUp; ++i) {
    Milliseconds(managerCycle, ok);
    Milliseconds(floorCycle, ok);
  }
  // Alternating cycles share whatever else the machine does; the medians leave out the odd slow cycle.
  std::vector<double> managerTimes;
  std::vector<double> floorTimes;
  for (int i = 0; i < kCycles; ++i) {
    managerTimes.push_back(Milliseconds(managerCycle, ok));
    floorTimes.push_back(Milliseconds(floorCycle, ok));
  }
  removeDirectoryTree(work.c_str());

  const double manager = Median(managerTimes);
  const double floor = Median(floorTimes);
  std::printf("module manager cycle: %.3f ms (median of %d: initialize, start, wait, stop, release)\n", manager,
              kCycles);
  std::printf("floor cycle:          %.3f ms (median of %d: the same library calls made directly)\n", floor, kCycles);
  std::printf("ratio:                %.2f (goal: at most 1.50)\n", manager / floor);
  if (!ok) {
    std::printf("a cycle failed\n");
    return 1;
  }
  return 0;
}

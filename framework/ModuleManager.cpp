/*
 * Gives the module manager its public face: every operation is forwarded to the _Impl object made
 * in the constructor, which does the work. Each forwarding call goes through RunRecorded, which
 * writes an entry record, runs the body inside invokeGuarded and then writes either a failure
 * record with the status or a success record, taking its texts from one static OperationRecords
 * table per operation. addModule and loadModule both reach doLoadModule and differ only in its
 * flag and their records. createQuorlinkBridge writes its own records because it answers a
 * pointer, not a status, and gives null on any failure. The destructor calls teardown on the
 * implementation before it is destroyed.
 */
#include "framework/ModuleManager.h"

#include "framework/ModuleManagerImpl.h"
#include "support/etwlogging/LogMessage.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace Vorlund {
namespace {

// Source tag filed with every record written from this file.
constexpr wchar_t kSource[] = L"ModuleManager";

// The three records of one public operation. The texts of the operations that name a module take its name as
// their first argument; every failure text then takes the status's name and value.
struct OperationRecords {
  // Function name filed with all three records of the operation.
  const wchar_t* function;
  // Value filed with the entry record; failureLine and successLine play the same part for the
  // other two.
  std::uint32_t entryLine;
  const wchar_t* entry;
  std::uint32_t failureLine;
  const wchar_t* failure;
  std::uint32_t successLine;
  const wchar_t* success;
};

// Runs body inside the call guard between the operation's records. name is the module name of the texts, or null
// for texts without one.
ModuleStatus RunRecorded(const OperationRecords& records, const wchar_t* name,
                         const std::function<ModuleStatus()>& body) {
  // The name is passed only to texts that format it; for kAddModule the entry text "Entering
  // ModuleManager::addModule(%ls)" gets the module's name.
  if (name != nullptr) {
    LogRecord(LOG_LEVEL_NORMAL, kSource, records.function, records.entryLine, records.entry, name);
  } else {
    LogRecord(LOG_LEVEL_NORMAL, kSource, records.function, records.entryLine, records.entry);
  }
  // The guarded status alone decides which record follows; a failure writes no success record.
  const ModuleStatus status = invokeGuarded(body);
  if (status != MODULE_STATUS_SUCCESS) {
    if (name != nullptr) {
      // Named failure texts take the name, then the status name, then its value, in that order.
      LogRecord(LOG_LEVEL_WARNING, kSource, records.function, records.failureLine, records.failure, name,
                moduleStatusName(status), status);
    } else {
      LogRecord(LOG_LEVEL_WARNING, kSource, records.function, records.failureLine, records.failure,
                moduleStatusName(status), status);
    }
    // The failing status is handed back unchanged to the caller.
    return status;
  }
  if (name != nullptr) {
    LogRecord(LOG_LEVEL_NORMAL, kSource, records.function, records.successLine, records.success, name);
  } else {
    // Only stop's success text has conversions: the status, which is success here.
    LogRecord(LOG_LEVEL_NORMAL, kSource, records.function, records.successLine, records.success,
              moduleStatusName(status), status);
  }
  return status;
}

// One table for each public operation; the three unnamed ones beside stop carry plain success
// texts.
const OperationRecords kInitialize = {L"Vorlund::ModuleManager::initialize",
                                      46,
                                      L"Entering ModuleManager::initialize",
                                      52,
                                      L"ModuleManager: initialize failed. Returning with Module Status: %ls(%lu)",
                                      56,
                                      L"ModuleManager::initialize succeeded. Returning."};
const OperationRecords kStart = {L"Vorlund::ModuleManager::start",
                                 62,
                                 L"Entering ModuleManager::start",
                                 68,
                                 L"ModuleManager: Failed to start. Returning with Module Status: %ls(%lu)",
                                 72,
                                 L"ModuleManager::start succeeded. Returning."};
const OperationRecords kStop = {L"Vorlund::ModuleManager::stop",
                                78,
                                L"Entering ModuleManager::stop",
                                84,
                                L"ModuleManager: Failed to stop. Returning with Module Status: %ls(%lu)",
                                89,
                                L"ModuleManager::stop succeeded. Returning with Module Status: %ls(%lu)"};
const OperationRecords kWait = {L"Vorlund::ModuleManager::wait",
                                95,
                                L"Entering ModuleManager::wait",
                                101,
                                L"ModuleManager: Failed to wait. Returning with Module Status: %ls(%lu)",
                                105,
                                L"ModuleManager::wait succeeded. Returning"};
// The texts of the operations that name a module begin their conversions with %ls for that name.
const OperationRecords kAddModule = {L"Vorlund::ModuleManager::addModule",
                                     111,
                                     L"Entering ModuleManager::addModule(%ls)",
                                     117,
                                     L"ModuleManager: Failed to add module %ls. Returning with Module Status: %ls(%lu)",
                                     121,
                                     L"ModuleManager::addModule(%ls) succeeded. Returning."};
const OperationRecords kLoadModule = {
    L"Vorlund::ModuleManager::loadModule",
    127,
    L"Entering ModuleManager::loadModule(%ls)",
    133,
    L"ModuleManager: Failed to load module %ls. Returning with Module Status: %ls(%lu)",
    137,
    L"ModuleManager::loadModule(%ls) succeeded. Returning."};
const OperationRecords kUnloadModule = {
    L"Vorlund::ModuleManager::unloadModule",
    143,
    L"Entering ModuleManager::unloadModule(%ls)",
    149,
    L"ModuleManager: Failed to unload module %ls. Returning with Module Status: %ls(%lu)",
    153,
    L"ModuleManager::unloadModule(%ls) succeeded. Returning."};
const OperationRecords kPurgeModule = {
    L"Vorlund::ModuleManager::purgeModule",
    159,
    L"Entering ModuleManager::purgeModule(%ls)",
    165,
    L"ModuleManager: Failed to purge module %ls. Returning with Module Status: %ls(%lu)",
    169,
    L"ModuleManager::purgeModule(%ls) succeeded. Returning."};

// Function name of the bridge records, which do not use RunRecorded because that operation returns
// a pointer.
constexpr wchar_t kCreateBridge[] = L"Vorlund::ModuleManager::createQuorlinkBridge";

}  // namespace

// The implementation gets a back pointer to this manager along with the moved factory and search
// paths.
ModuleManager::ModuleManager(bool onDemand, std::shared_ptr<LibraryFactory> factory,
                             std::shared_ptr<PathSearch> pathSearch)
    : impl(std::make_unique<_Impl>(this, onDemand, std::move(factory), std::move(pathSearch))) {}

// teardown runs while the manager is still whole; the implementation itself goes only afterwards,
// when the unique pointer is destroyed.
ModuleManager::~ModuleManager() { impl->teardown(); }

ModuleStatus ModuleManager::initialize(std::shared_ptr<AppConfig> config, const ModuleParameters& parameters) {
  // The lambdas capture by reference, which is sound because RunRecorded runs them before
  // returning.
  return RunRecorded(kInitialize, nullptr, [&] { return impl->initialize(config, parameters); });
}

ModuleStatus ModuleManager::start() {
  return RunRecorded(kStart, nullptr, [&] { return impl->start(); });
}

ModuleStatus ModuleManager::stop() {
  return RunRecorded(kStop, nullptr, [&] { return impl->stop(); });
}

ModuleStatus ModuleManager::wait() {
  return RunRecorded(kWait, nullptr, [&] { return impl->wait(); });
}

ModuleStatus ModuleManager::addModule(const ModuleConfig& config) {
  // Passes false to doLoadModule where loadModule passes true; everything else, apart from the
  // records, is shared.
  return RunRecorded(kAddModule, config.name.c_str(), [&] { return impl->doLoadModule(config, false); });
}

ModuleStatus ModuleManager::loadModule(const ModuleConfig& config) {
  return RunRecorded(kLoadModule, config.name.c_str(), [&] { return impl->doLoadModule(config, true); });
}

ModuleStatus ModuleManager::unloadModule(const std::wstring& name, bool immediate) {
  // immediate is handed through as given; how it is used is decided by the implementation.
  return RunRecorded(kUnloadModule, name.c_str(), [&] { return impl->unloadModule(name, immediate); });
}

ModuleStatus ModuleManager::purgeModule(const std::wstring& name, bool immediate) {
  // Same shape as unloadModule, with its own records and implementation call.
  return RunRecorded(kPurgeModule, name.c_str(), [&] { return impl->purgeModule(name, immediate); });
}

std::shared_ptr<QuorlinkClient> ModuleManager::createQuorlinkBridge(const std::wstring& name,
                                                                    std::shared_ptr<Zephrane::IOCContainer> container) {
  LogRecord(LOG_LEVEL_NORMAL, kSource, kCreateBridge, 179,
            L"Entering ModuleManager::createQuorlinkBridge with name %ls", name.c_str());
  // Filled by the implementation through its out-parameter; it stays null unless that call sets
  // it.
  std::shared_ptr<QuorlinkClient> bridge;
  const ModuleStatus status =
      invokeGuarded([&] { return impl->createQuorlinkBridge(name, std::move(container), bridge); });
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, kCreateBridge, 191,
              L"ModuleManager: Failed to instantiate Message Bus Bridge. Returning nullptr. Module Status: %ls(%lu)",
              moduleStatusName(status), status);
    // A failure answers null even if the implementation had already set bridge.
    return nullptr;
  }
  LogRecord(LOG_LEVEL_NORMAL, kSource, kCreateBridge, 195,
            L"ModuleManager::createQuorlinkBridge succeeded. Returning new Message Bus Bridge");
  return bridge;
}

}  // namespace Vorlund

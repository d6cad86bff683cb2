/*
 * Loads the message-bus library, resolves its exports into two tables and drives one bus instance
 * through initialize, start and stop. import fills functions_ (the instance calls) and apiTable_
 * (the calls handed to modules), then creates the instance and stores its handle in both. Only
 * after that does it build shim_, whose presence every later call checks. A failed import clears
 * both tables but keeps the loaded module for a retry. destroy, run by the destructor, ends the
 * instance, frees the library and resets every field whatever the outcome.
 */
#include "framework/QuorlinkLib.h"

#include "framework/ConfigFileLookup.h"
#include "framework/ExportLookup.h"
#include "support/etwlogging/LogMessage.h"

#include <cstdint>
#include <utility>

namespace Vorlund {
namespace {

constexpr const wchar_t kSource[] = L"QuorlinkLib";
// Names the lambda inside destroy, because destroy's records are written from there.
constexpr const wchar_t kDestroyBody[] = L"Vorlund::QuorlinkLib::destroy::<lambda_1>::operator ()";

}  // namespace

QuorlinkLib::QuorlinkLib(std::shared_ptr<DllLoader> loader, const QuorlinkConfig& config,
                         const std::wstring& directory)
    : loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()), config_(config), directory_(directory) {}

QuorlinkLib::~QuorlinkLib() { destroy(); }

ModuleStatus QuorlinkLib::import() {
  // shim_ exists only after a complete import, so a second call does nothing.
  if (shim_) return MODULE_STATUS_SUCCESS;
  const std::wstring path = directory_ + L"\\" + config_.binary_file;
  // A load left by an earlier failed import is used again, so that no reference to the file is lost.
  if (!loadOnce(*loader_, path, module_)) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::import", 67, L"Failed to load DLL %ls",
              path.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  // Resolving stops at the first missing export, so the tables may be partly filled;
  // forgetFunctions clears them so that no entry is left from a half-finished import.
  ModuleStatus status = importFunctions();
  if (status != MODULE_STATUS_SUCCESS) {
    forgetFunctions();
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::import", 74,
              L"Failed to import message manager functions from %ls", path.c_str());
    return status;
  }
  // instantiate fails before any handle is stored, so shim_ stays empty and the next import
  // resolves and instantiates again.
  status = instantiate();
  if (status != MODULE_STATUS_SUCCESS) {
    forgetFunctions();
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::import", 81,
              L"Failed to instantiate message manager from %ls", path.c_str());
    return status;
  }
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus QuorlinkLib::initialize(std::shared_ptr<PathSearch> paths) {
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  std::wstring path;
  // A lookup failure returns before the bus is called, so a configured file that is not found
  // never reaches InitializeMessageManager as "".
  if (!config_.config_file.empty()) {
    const ModuleStatus status = getConfigFilePath(std::move(paths), path);
    if (status != MODULE_STATUS_SUCCESS) {
      LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkLib::initialize", 96,
                L"Failed to get config file. Error code: %lu.", status);
      return status;
    }
  }
  return shim_->InitializeMessageManager(shim_->handle, path.c_str());
}

ModuleStatus QuorlinkLib::start() {
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  const ModuleStatus status = shim_->StartMessageManager(shim_->handle);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::start", 110,
              L"Failed to start message bus. Error code: %lu.", status);
  }
  return status;
}

ModuleStatus QuorlinkLib::stop() {
  if (!shim_) return MODULE_STATUS_INVALID_STATE;
  const ModuleStatus status = shim_->StopMessageManager(shim_->handle, 0);
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::stop", 121,
              L"Failed to stop message bus. Error code: %lu.", status);
  }
  return status;
}

const QuorlinkApiTable* QuorlinkLib::getApiTable() { return &apiTable_; }

ModuleStatus QuorlinkLib::importFunctions() {
  // Generic lambda, so one helper fills slots of every function-pointer type; line goes into the
  // record of a failed lookup.
  const auto resolve = [this](const char* name, std::uint32_t line, auto& slot) {
    return resolveExport(*loader_, module_, name, kSource, L"Vorlund::QuorlinkLib::importFunctions", line, slot);
  };
  // && stops at the first export that is missing and leaves later slots untouched. The first five
  // fill functions_, the last six apiTable_.
  const bool resolved = resolve("NewMessageManager", 142, functions_.NewMessageManager) &&
                        resolve("DestroyMessageManager", 150, functions_.DestroyMessageManager) &&
                        resolve("InitializeMessageManager", 158, functions_.InitializeMessageManager) &&
                        resolve("StartMessageManager", 166, functions_.StartMessageManager) &&
                        resolve("StopMessageManager", 174, functions_.StopMessageManager) &&
                        resolve("Publish", 181, apiTable_.Publish) &&
                        resolve("Request", 188, apiTable_.Request) &&
                        resolve("InvalidateReplyCallback", 196, apiTable_.InvalidateReplyCallback) &&
                        resolve("Subscribe", 204, apiTable_.Subscribe) &&
                        resolve("SubscribeFilter", 212, apiTable_.SubscribeFilter) &&
                        resolve("Unsubscribe", 220, apiTable_.Unsubscribe);
  return resolved ? MODULE_STATUS_SUCCESS : MODULE_STATUS_NOT_FOUND;
}

ModuleStatus QuorlinkLib::instantiate() {
  MessageManagerHandle* handle = nullptr;
  const ModuleStatus status = invokeGuarded([&] { return functions_.NewMessageManager(&handle); });
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkLib::instantiate", 233,
              L"Failed to construct message manager. Error code %lu. Aborting.", status);
    return status;
  }
  // Both tables carry the same handle: functions_ for this class's own calls, apiTable_ for the
  // modules'.
  functions_.handle = handle;
  apiTable_.handle = handle;
  // Built from functions_ after the handle is set, so the shim carries it.
  shim_ = std::make_shared<MessageManagerShim>(functions_);
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus QuorlinkLib::destroy() {
  // The instance is destroyed before the library is freed, since DestroyMessageManager is code of
  // that library. Each step is skipped when import never got that far. A second run therefore does
  // nothing.
  const ModuleStatus status = invokeGuarded([&] {
    ModuleStatus result = MODULE_STATUS_SUCCESS;
    if (functions_.handle != nullptr) {
      const ModuleStatus destroyed = functions_.DestroyMessageManager(functions_.handle);
      if (destroyed != MODULE_STATUS_SUCCESS) {
        LogRecord(LOG_LEVEL_WARNING, kSource, kDestroyBody, 253,
                  L"Failed to destroy message bus instance. Error code %lu.", destroyed);
      }
    }
    // A failure of DestroyMessageManager is only logged; only a failed freeLibrary changes the
    // result.
    if (module_ != nullptr && !loader_->freeLibrary(module_)) {
      LogRecord(LOG_LEVEL_ERROR, kSource, kDestroyBody, 261, L"Failed to free message bus dll. Aborting.");
      result = MODULE_STATUS_UNSUCCESSFUL;
    }
    return result;
  });
  // Cleared whatever the status, so the object no longer refers to an instance or module that may
  // be gone.
  functions_.handle = nullptr;
  apiTable_.handle = nullptr;
  module_ = nullptr;
  shim_.reset();
  return status;
}

ModuleStatus QuorlinkLib::getConfigFilePath(std::shared_ptr<PathSearch> paths, std::wstring& out) {
  return findConfigFile(paths, config_.config_path, config_.config_file, out);
}

// Empties both tables, handles included, so every entry of getApiTable is null again.
void QuorlinkLib::forgetFunctions() {
  functions_ = MessageManagerShim{};
  apiTable_ = QuorlinkApiTable{};
}

}  // namespace Vorlund

#include "framework/QuorlinkLib.h"

#include "framework/ConfigFileLookup.h"
#include "support/etwlogging/LogMessage.h"

#include <cstdint>
#include <utility>

namespace Vorlund {
namespace {

constexpr const wchar_t kSource[] = L"QuorlinkLib";
constexpr const wchar_t kDestroyBody[] = L"Vorlund::QuorlinkLib::destroy::<lambda_1>::operator ()";

// Stores the export's address in slot; false, with a record naming the export, when the library lacks it.
template <typename Function>
bool Resolve(DllLoader& loader, HMODULE module, const char* name, std::uint32_t line, Function& slot) {
  void* address = loader.getProcAddress(module, name);
  if (address == nullptr) {
    LogRecord(LOG_LEVEL_ERROR, kSource, L"Vorlund::QuorlinkLib::importFunctions", line,
              L"Failed to load %hs function. Aborting.", name);
    return false;
  }
  slot = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

QuorlinkLib::QuorlinkLib(std::shared_ptr<DllLoader> loader, const QuorlinkConfig& config,
                         const std::wstring& directory)
    : loader_(loader ? std::move(loader) : std::make_shared<DllLoader>()), config_(config), directory_(directory) {}

QuorlinkLib::~QuorlinkLib() { destroy(); }

ModuleStatus QuorlinkLib::import() {
  if (shim_) return MODULE_STATUS_SUCCESS;
  const std::wstring path = directory_ + L"\\" + config_.binary_file;
  // A load left by an earlier failed import is used again, so that no reference to the file is lost.
  if (module_ == nullptr) {
    HMODULE loaded = nullptr;
    if (!loader_->loadDLL(path, &loaded)) {
      LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::import", 67, L"Failed to load DLL %ls",
                path.c_str());
      return MODULE_STATUS_UNSUCCESSFUL;
    }
    module_ = loaded;
  }
  ModuleStatus status = importFunctions();
  if (status != MODULE_STATUS_SUCCESS) {
    forgetFunctions();
    LogRecord(LOG_LEVEL_WARNING, kSource, L"Vorlund::QuorlinkLib::import", 74,
              L"Failed to import message manager functions from %ls", path.c_str());
    return status;
  }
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
  DllLoader& loader = *loader_;
  const bool resolved =
      Resolve(loader, module_, "NewMessageManager", 142, functions_.NewMessageManager) &&
      Resolve(loader, module_, "DestroyMessageManager", 150, functions_.DestroyMessageManager) &&
      Resolve(loader, module_, "InitializeMessageManager", 158, functions_.InitializeMessageManager) &&
      Resolve(loader, module_, "StartMessageManager", 166, functions_.StartMessageManager) &&
      Resolve(loader, module_, "StopMessageManager", 174, functions_.StopMessageManager) &&
      Resolve(loader, module_, "Publish", 181, apiTable_.Publish) &&
      Resolve(loader, module_, "Request", 188, apiTable_.Request) &&
      Resolve(loader, module_, "InvalidateReplyCallback", 196, apiTable_.InvalidateReplyCallback) &&
      Resolve(loader, module_, "Subscribe", 204, apiTable_.Subscribe) &&
      Resolve(loader, module_, "SubscribeFilter", 212, apiTable_.SubscribeFilter) &&
      Resolve(loader, module_, "Unsubscribe", 220, apiTable_.Unsubscribe);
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
  functions_.handle = handle;
  apiTable_.handle = handle;
  shim_ = std::make_shared<MessageManagerShim>(functions_);
  return MODULE_STATUS_SUCCESS;
}

ModuleStatus QuorlinkLib::destroy() {
  const ModuleStatus status = invokeGuarded([&] {
    ModuleStatus result = MODULE_STATUS_SUCCESS;
    if (functions_.handle != nullptr) {
      const ModuleStatus destroyed = functions_.DestroyMessageManager(functions_.handle);
      if (destroyed != MODULE_STATUS_SUCCESS) {
        LogRecord(LOG_LEVEL_WARNING, kSource, kDestroyBody, 253,
                  L"Failed to destroy message bus instance. Error code %lu.", destroyed);
      }
    }
    if (module_ != nullptr && !loader_->freeLibrary(module_)) {
      LogRecord(LOG_LEVEL_ERROR, kSource, kDestroyBody, 261, L"Failed to free message bus dll. Aborting.");
      result = MODULE_STATUS_UNSUCCESSFUL;
    }
    return result;
  });
  functions_.handle = nullptr;
  apiTable_.handle = nullptr;
  module_ = nullptr;
  shim_.reset();
  return status;
}

ModuleStatus QuorlinkLib::getConfigFilePath(std::shared_ptr<PathSearch> paths, std::wstring& out) {
  return findConfigFile(paths, config_.config_path, config_.config_file, out);
}

void QuorlinkLib::forgetFunctions() {
  functions_ = MessageManagerShim{};
  apiTable_ = QuorlinkApiTable{};
}

}  // namespace Vorlund

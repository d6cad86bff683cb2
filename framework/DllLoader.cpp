/*
 * DllLoader forwards to its DllAPI. Loading and export lookup run inside invokeGuarded, whose
 * returned status loadDLL turns into its bool; freeing is forwarded directly.
 */
#include "framework/DllLoader.h"

#include "common/ModuleStatus.h"
#include "support/etwlogging/LogMessage.h"

namespace Vorlund {

DllLoader::DllLoader(std::shared_ptr<DllAPI> api) : api_(api ? std::move(api) : std::make_shared<DllAPI>()) {}

bool DllLoader::loadDLL(const std::wstring& path, HMODULE* out) {
  // out is checked before the API is touched, so loadLibrary is never handed a null destination.
  if (out == nullptr) {
    LogRecord(LOG_LEVEL_WARNING, L"DllLoader", L"Vorlund::DllLoader::loadDLL", 40,
              L"Invalid pHandle specified. Exiting.");
    return false;
  }
  const ModuleStatus status = invokeGuarded([&] {
    return api_->loadLibrary(path.c_str(), out) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
  });
  // Any status other than success, including a failed load, gives false.
  return status == MODULE_STATUS_SUCCESS;
}

void* DllLoader::getProcAddress(HMODULE module, const char* name) {
  // address starts null, so it stays null if the lambda never assigns it. The guarded status is
  // not read here; address alone carries the result.
  void* address = nullptr;
  invokeGuarded([&] {
    address = api_->getProcAddress(module, name);
    if (address != nullptr) return MODULE_STATUS_SUCCESS;
    LogRecord(LOG_LEVEL_WARNING, L"DllLoader", L"Vorlund::DllLoader::getProcAddress::<lambda_1>::operator ()", 62,
              L"getProcAddress was unsuccessful in finding the handle's address");
    return MODULE_STATUS_INVALID_HANDLE;
  });
  return address;
}

// Called outside invokeGuarded, so anything the API throws passes to the caller.
bool DllLoader::freeLibrary(HMODULE module) { return api_->freeLibrary(module); }

}  // namespace Vorlund

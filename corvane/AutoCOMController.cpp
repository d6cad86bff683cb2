#include "corvane/AutoCOMController.h"

#include "support/etwlogging/LogMessage.h"
#include "support/zephrane/WindowsHeaders.h"

#include <objbase.h>

AutoCOMController::AutoCOMController() {
  HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (result == RPC_E_CHANGED_MODE) {
    result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (result == RPC_E_CHANGED_MODE) {
      LogRecord(LOG_LEVEL_ERROR, L"AutoCOMController", L"AutoCOMController::AutoCOMController", 23,
                L"Failed to initialize COM, error: 0x%08X", static_cast<unsigned int>(result));
    }
  }
  initialized = SUCCEEDED(result);
}

AutoCOMController::~AutoCOMController() {
  if (!initialized) return;
  ::CoUninitialize();
  initialized = false;
}

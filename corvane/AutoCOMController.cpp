/*
 * Holds COM on the constructing thread for the guard's lifetime. It asks for the multithreaded
 * apartment first and falls back to the single-threaded one when the thread is already there. It
 * records whether the final attempt succeeded, so the destructor uninitialises only then.
 */
#include "corvane/AutoCOMController.h"

#include "support/etwlogging/LogMessage.h"

#include <objbase.h>

AutoCOMController::AutoCOMController(ComAPI* com) : com_(com != nullptr ? com : &SystemComAPI()) {
  HRESULT result = com_->CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (result == RPC_E_CHANGED_MODE) {
    result = com_->CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (result == RPC_E_CHANGED_MODE) {
      LogRecord(LOG_LEVEL_ERROR, L"AutoCOMController", L"AutoCOMController::AutoCOMController", 23,
                L"Failed to initialize COM, error: 0x%08X", static_cast<unsigned int>(result));
    }
  }
  // S_FALSE means COM was already initialised on this thread, and it still counts as success, so
  // it too is balanced by one CoUninitialize.
  initialized = SUCCEEDED(result);
}

AutoCOMController::~AutoCOMController() {
  if (!initialized) return;
  com_->CoUninitialize();
  initialized = false;
}

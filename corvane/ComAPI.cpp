/*
 * Forwards each call straight to the system's COM function; one static instance serves every
 * caller.
 */
#include "corvane/ComAPI.h"

#include <objbase.h>

HRESULT ComAPI::CoInitializeEx(void* reserved, DWORD coInit) { return ::CoInitializeEx(reserved, coInit); }

void ComAPI::CoUninitialize() { ::CoUninitialize(); }

ComAPI& SystemComAPI() {
  static ComAPI system;
  return system;
}

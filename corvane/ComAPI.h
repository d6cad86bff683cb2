#pragma once

#include "support/zephrane/WindowsHeaders.h"

// The COM library calls that hold a thread's apartment, one virtual operation each with the system function's
// arguments and result, so that the COM guard can be tested without changing the test thread's apartment. The base
// class calls the system and holds no state; any thread may call it.
class ComAPI {
 public:
  ComAPI() = default;
  virtual ~ComAPI() = default;
  ComAPI(const ComAPI&) = delete;
  ComAPI& operator=(const ComAPI&) = delete;

  virtual HRESULT CoInitializeEx(void* reserved, DWORD coInit);
  virtual void CoUninitialize();
};

// The system's functions; lives for the whole process.
ComAPI& SystemComAPI();

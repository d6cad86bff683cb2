#pragma once

#include "corvane/ComAPI.h"

// Holds COM on the calling thread for the length of a scope: the multithreaded apartment, or the single-threaded
// one when the thread already lives there. Uninitialises exactly once what it initialised, and nothing when the
// initialisation failed.
class AutoCOMController {
 public:
  // The COM functions default to the system's; a table handed in must outlive the guard.
  explicit AutoCOMController(ComAPI* com = nullptr);
  ~AutoCOMController();
  AutoCOMController(const AutoCOMController&) = delete;
  AutoCOMController& operator=(const AutoCOMController&) = delete;

  bool IsInitialized() const { return initialized; }

 private:
  ComAPI* com_;
  bool initialized = false;
};

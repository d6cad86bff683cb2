#pragma once

// Holds COM on the calling thread for the length of a scope: the multithreaded apartment, or the single-threaded
// one when the thread already lives there. Uninitialises only what it initialised.
class AutoCOMController {
 public:
  AutoCOMController();
  ~AutoCOMController();
  AutoCOMController(const AutoCOMController&) = delete;
  AutoCOMController& operator=(const AutoCOMController&) = delete;

  bool IsInitialized() const { return initialized; }

 private:
  bool initialized = false;
};

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Vorlund {

// Lets calls through until it is closed, and keeps track of those running, by thread, so that whoever closes it can
// wait until the calls running on other threads have returned. Any thread may pass, close and wait.
class CallGate {
 public:
  // One call through the gate, from construction to destruction, on one thread. A pass made after the gate closed
  // is refused: the call must not run.
  class Pass {
   public:
    explicit Pass(CallGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    explicit operator bool() const { return admitted_; }

   private:
    CallGate& gate_;
    const bool admitted_;
  };

  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Refuses every pass from now on; passes already made go on.
  void close();
  bool isClosed();
  // Returns once no admitted call runs on a thread other than the caller's. A call of the caller's own thread (the
  // gate closed from inside a call) is not waited for: it cannot return while its own thread waits.
  void waitForOtherThreads();

 private:
  bool enter();
  void leave();

  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  std::vector<std::uint32_t> runningThreads_;  // one entry per admitted call that runs; nested calls repeat a thread
};

}  // namespace Vorlund

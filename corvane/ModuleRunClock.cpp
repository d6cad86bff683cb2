/*
 * Supplies the process-wide steady clock on which module run limits are counted by default; one
 * instance is built on first use.
 */
#include "corvane/ModuleRunClock.h"

namespace Corvane {
namespace {

class SteadyRunClock final : public ModuleRunClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, TimePoint deadline,
                 const std::function<bool()>& done) override {
    // With a predicate, wait_until rechecks done after spurious wake-ups and returns its last
    // value at the deadline.
    return condition.wait_until(lock, deadline, done);
  }
};

}  // namespace

ModuleRunClock& ModuleRunClock::system() {
  static SteadyRunClock clock;
  return clock;
}

}  // namespace Corvane

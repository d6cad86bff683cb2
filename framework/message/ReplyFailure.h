#pragma once

#include "common/ModuleStatus.h"

#include <exception>

namespace Vorlund {

// What a request's future holds when the bus reported a failure in place of a reply: the bus's status, as it came.
class ReplyFailure : public std::exception {
 public:
  explicit ReplyFailure(ModuleStatus status) noexcept : status_(status) {}

  ModuleStatus status() const noexcept { return status_; }
  const char* what() const noexcept override { return "the message bus reported a failed request"; }

 private:
  ModuleStatus status_;
};

}  // namespace Vorlund

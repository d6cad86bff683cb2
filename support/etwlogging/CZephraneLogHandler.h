#pragma once

#include "support/zephrane/Logging/internal_logging.h"

namespace ETWLogging {

// Forwards the support library's records to the process logger: CLogger levels 0 and 1 become "Normal", 2
// "Error", anything else "Warning".
class CZephraneLogHandler final : public Zephrane::ILoggingHandler {
 public:
  CZephraneLogHandler() = default;
  CZephraneLogHandler(const CZephraneLogHandler&) = delete;
  CZephraneLogHandler& operator=(const CZephraneLogHandler&) = delete;
  // Unregisters itself from CLogger and from the process logger.
  ~CZephraneLogHandler();

  void Handle(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
              const wchar_t* message) override;
};

// The one instance, made on first use.
CZephraneLogHandler& GetZephraneLogHandler();

}  // namespace ETWLogging

#include "support/etwlogging/LoggerHolder.h"

#include "support/etwlogging/CLogBuilderIf.h"
#include "support/etwlogging/CLoggingIf.h"
#include "support/etwlogging/CZephraneLogHandler.h"
#include "support/zephrane/Logging/internal_logging.h"

#include <atomic>
#include <mutex>
#include <new>

namespace ETWLogging {
namespace {

constexpr std::uint32_t kNoLogger = 1627;

// Creation runs once per process; a creation that throws leaves the flag clear so that the next call tries again
// (std::call_once cannot be retried after an exception with this runtime).
std::atomic<bool> g_loggerCreated{false};
std::mutex g_creationMutex;
std::atomic<LoggerHolder*> g_processLogger{nullptr};

// Constructed at start-up, so destroyed after the handler static (made on first use) has unregistered itself.
struct ExitSequence {
  ~ExitSequence() {
    ReleaseDefaultLogBuilder();
    ReleaseLogger();
  }
} g_exitSequence;

}  // namespace

// The handler is given back before the logger it writes to goes.
LoggerHolder::~LoggerHolder() { UnregisterHandler(); }

void LoggerHolder::Init(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                        const wchar_t* hostName, std::int32_t mechanism) {
  CLogBuilderIf_ex* builder = GetDefaultLogBuilder();
  if (builder == nullptr) return;
  CLoggingIf* built = nullptr;
  if (!builder->Build_ex(configName, groupName, moduleInstance, hostName, mechanism, &built, nullptr) &&
      !builder->Build(groupName, moduleInstance, hostName, mechanism, &built, nullptr)) {
    return;
  }
  logger_.reset(built);

  // The handler is one static instance: a registration remembered from an earlier Init is this same one.
  Zephrane::ILoggingHandler* handler = &GetZephraneLogHandler();
  if (Zephrane::CLogger::RegisterHandler(handler) == 0) registeredHandler_ = handler;
}

std::uint32_t LoggerHolder::Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                std::uint32_t level, const wchar_t* message) {
  if (!logger_) return kNoLogger;
  const std::uint32_t registerCode = logger_->Register();
  if (registerCode != 0) return registerCode;
  return logger_->Log(sourceFile, function, line, level, message);
}

bool LoggerHolder::IsLevelEnabled(std::uint32_t level) {
  return logger_ != nullptr && logger_->IsLevelEnabled(level);
}

void LoggerHolder::ForgetRegisteredHandler(Zephrane::ILoggingHandler* handler) noexcept {
  if (registeredHandler_ == handler) registeredHandler_ = nullptr;
}

void LoggerHolder::UnregisterHandler() noexcept {
  if (registeredHandler_ == nullptr) return;
  Zephrane::CLogger::UnregisterHandler(registeredHandler_);
  registeredHandler_ = nullptr;
}

LoggerHolder* GetLogger(const wchar_t* configName, const wchar_t* groupName, HINSTANCE moduleInstance,
                        const wchar_t* hostName, std::int32_t mechanism) {
  if (g_loggerCreated.load(std::memory_order_acquire)) return g_processLogger.load(std::memory_order_acquire);

  std::lock_guard<std::mutex> lock(g_creationMutex);
  if (!g_loggerCreated.load(std::memory_order_relaxed)) {
    LoggerHolder* holder = new (std::nothrow) LoggerHolder();
    g_processLogger.store(holder, std::memory_order_release);
    if (holder != nullptr) {
      try {
        holder->Init(configName, groupName, moduleInstance, hostName, mechanism);
      } catch (...) {
        g_processLogger.store(nullptr, std::memory_order_release);
        delete holder;
        throw;
      }
    }
    g_loggerCreated.store(true, std::memory_order_release);
  }
  return g_processLogger.load(std::memory_order_acquire);
}

LoggerHolder* PublishedLogger() noexcept { return g_processLogger.load(std::memory_order_acquire); }

void ReleaseLogger() noexcept { delete g_processLogger.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace ETWLogging

#include "corvaner/CorvanerImpl.h"

#include "common/SharedConstants.h"
#include "corvaner/SetEnrollmentData.h"
#include "support/etwlogging/LogMessage.h"

#include <new>
#include <utility>

namespace Corvane {
namespace {

constexpr wchar_t kSourceFile[] = L"CorvanerImpl";
constexpr wchar_t kCallbackFunction[] = L"Corvane::CorvanerImpl::callbackContextRetrieved";

// Sends the message's record. Nothing the work throws leaves: running out of memory becomes E_OUTOFMEMORY, anything
// else E_UNEXPECTED.
HRESULT relayRecord(const Vorlund::Message* message) noexcept {
  try {
    LogRecord(LOG_LEVEL_NORMAL, kSourceFile, kCallbackFunction, 27, L"ContextRetrieved. Processing");
    if (message == nullptr) return E_POINTER;
    return SetEnrollmentData::Execute(message->payload);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Runs a step whose failure may only cost its record, so that the steps after it still run.
template <typename Step>
void runLosingExceptions(const Step& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

ModuleStatus CorvanerImpl::initialize() { return subscribeToEvent(); }

ModuleStatus CorvanerImpl::subscribeToEvent() {
  const ModuleStatus status = subscribe(kContextRetrievedMessage, [this](std::shared_ptr<Vorlund::Message> message) {
    return callbackContextRetrieved(std::move(message));
  });
  if (status != MODULE_STATUS_SUCCESS) {
    LogRecord(LOG_LEVEL_ERROR, kSourceFile, L"Corvane::CorvanerImpl::subscribeToEvent", 20,
              L"Failed to subscribe to event: %s", kContextRetrievedMessage.c_str());
  }
  return status;
}

ModuleStatus CorvanerImpl::callbackContextRetrieved(std::shared_ptr<Vorlund::Message> message) {
  const HRESULT result = relayRecord(message.get());
  if (result != S_OK) {
    runLosingExceptions([result] {
      LogRecord(LOG_LEVEL_ERROR, kSourceFile, kCallbackFunction, 33,
                L"Failed setEnrollmentData.Execute() with result 0x%08X", static_cast<unsigned int>(result));
    });
  }
  // The request to leave is the last thing done here: the host keeps the library loaded until this call returns.
  runLosingExceptions([this] { unload(); });
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Corvane

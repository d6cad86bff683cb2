/*
 * Turns "key=value" settings text into a Settings value. apply parses the entries onto a copy and
 * replaces these settings only when every entry is accepted, so one bad line leaves the old
 * settings whole. applyFile reads a file and maps read errors onto module statuses before calling
 * apply. forcedFailure looks up the per-export statuses that the Fail.<Export> lines leave, stored
 * under the export's exact spelling from kExports.
 */
#include "standins/quorlink/Settings.h"

#include "common/ModuleStatus.h"
#include "standins/common/SettingsText.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QuorlinkStandIn {

namespace {

// Fail.<Export> keys are matched against these names without regard to case, and each forced
// failure is stored under the spelling given here, so forcedFailure's exact-name lookup finds it.
const wchar_t* const kExports[] = {
    L"NewMessageManager", L"DestroyMessageManager", L"InitializeMessageManager", L"StartMessageManager",
    L"StopMessageManager", L"Publish", L"Request", L"InvalidateReplyCallback", L"Subscribe", L"SubscribeFilter",
    L"Unsubscribe",
};

// The event named by a StopEvent line, manual-reset so that every waiter sees the one set; null for an empty name.
// False when the name can be neither opened nor created.
bool openStopEvent(const std::wstring& name, std::shared_ptr<const Zephrane::UniqueHandle>& event) {
  // An empty name drops a stop event that earlier settings or an earlier line had opened.
  if (name.empty()) {
    event.reset();
    return true;
  }
  // CreateEventW opens the event when the name already exists and creates it otherwise; TRUE makes
  // it manual-reset and FALSE starts it unset.
  Zephrane::UniqueHandle opened(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  if (!opened) return false;
  event = std::make_shared<const Zephrane::UniqueHandle>(std::move(opened));
  return true;
}

}  // namespace

std::uint32_t Settings::forcedFailure(const wchar_t* exportName) const {
  const auto found = forcedFailures.find(exportName);
  return found == forcedFailures.end() ? 0 : found->second;
}

bool Settings::apply(const std::wstring& text) {
  std::vector<StandIn::SettingsEntry> entries;
  if (!StandIn::parseSettingsText(text, entries)) return false;
  // Entries are applied to a copy, so a refused line after accepted ones still leaves *this as it
  // was.
  Settings result = *this;
  for (const auto& entry : entries) {
    const std::wstring key = StandIn::lowerCase(entry.key);
    const std::wstring& value = entry.value;
    std::uint32_t number = 0;
    if (key == L"deliverythreads") {
      // A thread count of 0 or 65 refuses the whole text.
      if (!StandIn::parseSettingsNumber(value, number) || number < 1 || number > 64) return false;
      result.deliveryThreads = number;
    } else if (key == L"defaultreplytimeoutms") {
      if (!StandIn::parseSettingsNumber(value, number)) return false;
      result.defaultReplyTimeoutMs = number;
    } else if (key == L"deliverydelayms") {
      if (!StandIn::parseSettingsNumber(value, number)) return false;
      result.deliveryDelayMs = number;
    } else if (key == L"tracefile") {
      result.traceFile = value;
    } else if (key == L"stopevent") {
      if (!openStopEvent(value, result.stopEvent)) return false;
    } else if (key.compare(0, 5, L"fail.") == 0) {
      const std::wstring exportName = key.substr(5);
      const wchar_t* known = nullptr;
      for (const wchar_t* candidate : kExports) {
        if (StandIn::lowerCase(candidate) == exportName) known = candidate;
      }
      if (known == nullptr || !StandIn::parseSettingsNumber(value, number)) return false;
      // A value of 0 removes any failure set earlier, including one set by a previous line of the
      // same text.
      if (number == 0) {
        result.forcedFailures.erase(known);
      } else {
        result.forcedFailures[known] = number;
      }
    } else {
      return false;
    }
  }
  *this = std::move(result);
  return true;
}

std::uint32_t Settings::applyFile(const std::wstring& path) {
  std::wstring text;
  const DWORD error = StandIn::readSettingsFile(path, text);
  // A file that is too large counts as refused data; any other read error counts as not found.
  if (error == ERROR_FILE_TOO_LARGE) return MODULE_STATUS_DATA_ERROR;
  if (error != ERROR_SUCCESS) return MODULE_STATUS_NOT_FOUND;
  return apply(text) ? MODULE_STATUS_SUCCESS : MODULE_STATUS_DATA_ERROR;
}

}  // namespace QuorlinkStandIn

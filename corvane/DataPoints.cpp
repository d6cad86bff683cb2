/*
 * Builds the fixed list of keys a run requests, and joins any key list into one
 * semicolon-separated text; the join does not depend on createDataKeysList.
 */
#include "corvane/DataPoints.h"

#include "common/DataKeys.h"
#include "support/etwlogging/LogMessage.h"

#include <cstddef>

namespace Corvane {

void DataPoints::createDataKeysList(std::vector<std::wstring>& keys) {
  keys = {kAccountIdKey, kLanguageIdKey, kAffiliateIdKey, kClientIdKey, kAppIdKey, kProductKeyKey, kPackageIdKey,
          kFlexPackageIdKey, kIsTrialKey, kExpiryDateKey, kExtendedExpiryDateKey, kEulaAcceptDateKey, kSegmentIdKey,
          kSegmentTypeIdKey, kSegmentTypeConfigIdKey, kHardwareIdKey, kSoftwareIdKey, kOsTypeKey, kOsVersionKey,
          kSkuKey, kIsIptKey, kInstalledDateKey, kCohortIdKey};
  LogRecord(LOG_LEVEL_NORMAL, L"DataPoints", L"Corvane::DataPoints::createDataKeysList", 14, L"Creating all data keys.");
}

std::wstring joinDataKeys(const std::vector<std::wstring>& keys) {
  std::wstring joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The separator goes before every key but the first: {"a","b","c"} gives "a;b;c", and a single
    // key comes out alone.
    if (i != 0) joined += L';';
    joined += keys[i];
  }
  return joined;
}

}  // namespace Corvane

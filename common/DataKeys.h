#pragma once

#include <string>

// The vocabulary of the gathered record, in the order a run requests it; each unit that includes this header holds
// its own copies.
namespace Corvane {

const std::wstring kAccountIdKey = L"accnt_id";
const std::wstring kLanguageIdKey = L"lang_id";
const std::wstring kAffiliateIdKey = L"aff_id";
const std::wstring kClientIdKey = L"client_id";
const std::wstring kAppIdKey = L"app_id";
const std::wstring kProductKeyKey = L"product_key";
const std::wstring kPackageIdKey = L"pkg_id";
const std::wstring kFlexPackageIdKey = L"flex_pkg_id";
const std::wstring kIsTrialKey = L"is_trial";
const std::wstring kExpiryDateKey = L"expiry_date";
const std::wstring kExtendedExpiryDateKey = L"ext_expiry_date";
const std::wstring kEulaAcceptDateKey = L"eula_accept_date";
const std::wstring kSegmentIdKey = L"segment_id";
const std::wstring kSegmentTypeIdKey = L"segment_type_id";
const std::wstring kSegmentTypeConfigIdKey = L"segment_type_config_id";
const std::wstring kHardwareIdKey = L"hardware_id";
const std::wstring kSoftwareIdKey = L"software_id";
const std::wstring kOsTypeKey = L"os_type";
const std::wstring kOsVersionKey = L"os_ver";
const std::wstring kSkuKey = L"sku";
const std::wstring kIsIptKey = L"is_ipt";
const std::wstring kInstalledDateKey = L"installed_date";
const std::wstring kCohortIdKey = L"cohort_id";
// Known to the gathering module but not requested by the program.
const std::wstring kCohortNameKey = L"cohort_name";

}  // namespace Corvane

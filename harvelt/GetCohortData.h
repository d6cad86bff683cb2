#pragma once

#include <string>

namespace Corvane {

// The gathering module's "cohort_id" and "cohort_name": the cohort that the platform cache object keeps for this
// application. Records carry the gathering module's names (source "GetCohortData").

// Reads the cohort object of the application from the cache object and parses it. False, with both outputs
// untouched and the failure logged, when the object cannot be read or yields no pair. Throws std::bad_alloc when a
// string cannot be allocated.
bool fetchCohortData(const std::wstring& applicationId, std::wstring& cohortId, std::wstring& cohortName);

// Reads the cohort from the cache object's text: an object whose string member "old" (or, only when "old" is
// missing, "new") holds a flat object with "id" and "name". Once that inner text yields a pair both outputs are
// set, a missing one to the empty text; otherwise false, both untouched, the reason logged.
bool parseCohortData(const std::wstring& text, std::wstring& cohortId, std::wstring& cohortName);

}  // namespace Corvane

#pragma once

// Forced ahead of everything else into each unit of a RapidJSON assertion test program: an assertion of RapidJSON
// that fails becomes a failure of the running test, where a build without NDEBUG would abort and a build with it
// would go on unseen.
namespace test {
void FailOnRapidJsonAssertion(const char* condition, const char* file, int line);
}  // namespace test

#define RAPIDJSON_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::test::FailOnRapidJsonAssertion(#condition, __FILE__, __LINE__))

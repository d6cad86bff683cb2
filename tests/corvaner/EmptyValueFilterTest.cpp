/*
 * Tests the filter that rebuilds a JSON object into a writer, leaving out the root's members whose
 * value is an empty string and reporting their keys. A RefusingWriter wraps the compact JSON
 * writer, counts every call and refuses a chosen one. That lets the tests show that any refused
 * write fails the rebuild, stops further writing and leaves the dropped-key list as it was. Input
 * that is anything but exactly one object yields NotAnObject.
 */
#include "corvaner/EmptyValueFilter.h"
#include "moduleshared/JsonUtilities.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// A compact writer that refuses its write numbered refuseAt (from 1; 0 refuses none), as a writer does that cannot
// write a value.
class RefusingWriter {
 public:
  // buffer_ is declared before writer_, so it already exists when writer_ is bound to it.
  explicit RefusingWriter(std::size_t refuseAt) : writer_(buffer_), refuseAt_(refuseAt) {}

  bool Null() { return Written(writer_.Null()); }
  bool Bool(bool value) { return Written(writer_.Bool(value)); }
  bool RawValue(const wchar_t* text, std::size_t length, rapidjson::Type type) {
    return Written(writer_.RawValue(text, length, type));
  }
  bool String(const wchar_t* text, rapidjson::SizeType length) { return Written(writer_.String(text, length)); }
  bool Key(const wchar_t* text, rapidjson::SizeType length) { return Written(writer_.Key(text, length)); }
  bool StartObject() { return Written(writer_.StartObject()); }
  bool EndObject() { return Written(writer_.EndObject()); }
  bool StartArray() { return Written(writer_.StartArray()); }
  bool EndArray() { return Written(writer_.EndArray()); }

  std::wstring Text() const { return buffer_.GetString(); }
  std::size_t writes = 0;

 private:
  // Every call is counted, the refused one included; with refuseAt 3, writes 1 and 2 pass and the
  // third returns false even if the inner writer succeeded.
  bool Written(bool result) { return ++writes != refuseAt_ && result; }

  Corvane::JsonStringBuffer buffer_;
  Corvane::JsonWriter writer_;
  std::size_t refuseAt_;
};

using Filter = Corvane::EmptyValueFilter<RefusingWriter>;

// The empty "d" is nested, so it must stay. 1e400 is beyond double range, and the expected output
// keeps its text as written.
constexpr wchar_t kRecord[] = LR"({"a":"","b":[1e400,{"c":true,"d":""}],"e":null,"f":"","g":"x"})";

TEST(EmptyValueFilterTest, RebuildsWithoutTheRootsEmptyStrings) {
  RefusingWriter writer(0);
  std::vector<std::wstring> dropped;
  EXPECT_EQ(Filter::rebuild(kRecord, writer, dropped), Filter::Result::Rebuilt);
  EXPECT_EQ(writer.Text(), LR"({"b":[1e400,{"c":true,"d":""}],"e":null,"g":"x"})");
  EXPECT_EQ(dropped, (std::vector<std::wstring>{L"a", L"f"}));
}

TEST(EmptyValueFilterTest, AnyWriteRefusedFailsTheRebuild) {
  RefusingWriter counting(0);
  std::vector<std::wstring> dropped;
  // A first run with no refusal counts the writes, so each position from 1 to that count can be
  // refused in turn.
  ASSERT_EQ(Filter::rebuild(kRecord, counting, dropped), Filter::Result::Rebuilt);
  ASSERT_GT(counting.writes, 0u);
  for (std::size_t refused = 1; refused <= counting.writes; ++refused) {
    SCOPED_TRACE(refused);
    RefusingWriter writer(refused);
    std::vector<std::wstring> untouched = {L"untouched"};
    EXPECT_EQ(Filter::rebuild(kRecord, writer, untouched), Filter::Result::OutputFailed);
    // writes equal to refused shows that the rebuild stops at the first refused call.
    EXPECT_EQ(writer.writes, refused) << "nothing is written after the refusal";
    EXPECT_EQ(untouched, std::vector<std::wstring>{L"untouched"});
  }
}

TEST(EmptyValueFilterTest, OnlyAnObjectIsRebuilt) {
  // Arrays, scalars, truncated text, an object followed by more text, and empty input are all
  // rejected.
  for (const wchar_t* record : {L"[1]", L"\"x\"", L"1", L"null", L"{", LR"({"a":""} {})", L""}) {
    SCOPED_TRACE(record);
    RefusingWriter writer(0);
    std::vector<std::wstring> dropped;
    EXPECT_EQ(Filter::rebuild(record, writer, dropped), Filter::Result::NotAnObject);
  }
}

}  // namespace

#pragma once

#include "moduleshared/JsonTextReader.h"

#include <rapidjson/rapidjson.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Corvane {

// Rebuilds a record without the members of its root object whose value is the empty string. Every other member
// keeps its place and its value: numbers with their own text, strings as the output writes them. The record is
// read by JsonTextReader and goes to the output event by event, so that no depth of it costs stack.
//
// Output has the writing operations of RapidJSON's Writer (Null, Bool, RawValue, String, Key, StartObject,
// EndObject, StartArray, EndArray), each returning false when it could not write.
template <typename Output>
class EmptyValueFilter {
 public:
  enum class Result {
    Rebuilt,       // the output holds the whole record rebuilt
    NotAnObject,   // the record is no JSON, or its root no object
    OutputFailed,  // the output refused to write a part of the record
  };

  // Runs the record through the filter into output. On Rebuilt, dropped holds the names of the members left out,
  // in their order; on a failure it is untouched and what the output holds is a cut text, never to be used.
  static Result rebuild(const std::wstring& record, Output& output, std::vector<std::wstring>& dropped) {
    EmptyValueFilter filter(output);
    if (!JsonTextReader::read(record, filter)) {
      return filter.outputFailed_ ? Result::OutputFailed : Result::NotAnObject;
    }
    dropped = std::move(filter.dropped_);
    return Result::Rebuilt;
  }

  // The reader's events.
  bool Null() { return beginValue(false) && written(output_.Null()); }
  bool Bool(bool value) { return beginValue(false) && written(output_.Bool(value)); }
  bool RawNumber(const wchar_t* text, rapidjson::SizeType length, bool) {
    return beginValue(false) && written(output_.RawValue(text, length, rapidjson::kNumberType));
  }
  bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
    if (depth_ == 1 && length == 0) {
      dropped_.push_back(name_);
      return true;
    }
    return beginValue(false) && written(output_.String(text, length));
  }
  bool StartObject() {
    if (!beginValue(true)) return false;
    ++depth_;
    return written(output_.StartObject());
  }
  bool Key(const wchar_t* text, rapidjson::SizeType length, bool) {
    // A member of the root goes out only with its value, once that is known not to be empty.
    if (depth_ == 1) {
      name_.assign(text, length);
      return true;
    }
    return written(output_.Key(text, length));
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return written(output_.EndObject());
  }
  bool StartArray() {
    if (!beginValue(false)) return false;
    ++depth_;
    return written(output_.StartArray());
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return written(output_.EndArray());
  }

 private:
  explicit EmptyValueFilter(Output& output) : output_(output) {}

  // Before each value that goes out: only an object may be the root, and a member of the root is preceded by its
  // name.
  bool beginValue(bool isObject) {
    if (depth_ == 0) return isObject;
    return depth_ > 1 || written(output_.Key(name_.c_str(), static_cast<rapidjson::SizeType>(name_.size())));
  }

  bool written(bool result) {
    outputFailed_ = !result;
    return result;
  }

  Output& output_;
  std::size_t depth_ = 0;  // of the value being read: 1 inside the root object
  std::wstring name_;      // of the root's member being read
  std::vector<std::wstring> dropped_;
  bool outputFailed_ = false;
};

}  // namespace Corvane

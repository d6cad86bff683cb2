#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vorlund {
namespace internal {

// A command-line option parser over a table of known options, in one character width (narrow or wide).
//
// An entry of the command line that starts with "-" or "/" is an option: the name is the text after that first
// character up to the first "=", the value the text after the "=" (empty without one), as in /config=C:\a.xml.
// Other entries (a program path, a bare file name) are skipped.
template <typename Char>
class OptionParser {
 public:
  using String = std::basic_string<Char>;

  // One known option. The parser keeps the pointers, not copies of the texts: they must outlive it.
  struct Option {
    const Char* name;
    const Char* description;  // for help texts; the parser does not read it
  };

  explicit OptionParser(std::vector<Option> options) : options_(std::move(options)) {}

  // Looks at argv[0] to argv[argc - 1] in order (a null entry is skipped) and keeps every option, in order. An
  // option that the table does not name, compared exactly and case-sensitively, stops the parse with false; the
  // options before it stay kept.
  bool parse(int argc, Char** argv) {
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == nullptr) continue;
      const String entry = argv[i];
      if (entry.empty() || (entry[0] != Char('-') && entry[0] != Char('/'))) continue;
      const std::size_t equals = entry.find(Char('='));
      const String name = entry.substr(1, equals == String::npos ? String::npos : equals - 1);
      const Option* option = find(name);
      if (option == nullptr) return false;
      parsed_.push_back({option->name, equals == String::npos ? String() : entry.substr(equals + 1)});
    }
    return true;
  }

  // The value of the first kept option of that name; empty when there is none.
  String getValue(const Char* name) const {
    for (const Parsed& option : parsed_) {
      if (option.name == String(name)) return option.value;
    }
    return String();
  }

 private:
  struct Parsed {
    const Char* name;  // the table's
    String value;
  };

  const Option* find(const String& name) const {
    for (const Option& option : options_) {
      if (name == option.name) return &option;
    }
    return nullptr;
  }

  std::vector<Option> options_;
  std::vector<Parsed> parsed_;
};

}  // namespace internal
}  // namespace Vorlund

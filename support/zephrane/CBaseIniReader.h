#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Zephrane {

// Reads a small INI file whole into memory and writes single values back through the profile API. Derived readers
// decide how values are kept and answered. Nothing here throws for file or data problems: reads and writes report
// failure by returning false. One thread uses a reader at a time.
class CBaseIniReader {
 public:
  CBaseIniReader() = default;
  CBaseIniReader(const CBaseIniReader&) = delete;
  CBaseIniReader& operator=(const CBaseIniReader&) = delete;
  virtual ~CBaseIniReader() = default;

  // Reads the file line by line. False for an empty path (nothing changes), for a file that does not exist (the
  // path is kept, so that later writes create the file) and for a file that cannot be opened for any other reason
  // (the path is forgotten, so that later writes fail).
  virtual bool Load(const std::wstring& path);

  // The value of section/key; out is untouched on failure.
  virtual bool GetInt(const std::wstring& section, const std::wstring& key, std::int32_t& out);
  virtual bool GetString(const std::wstring& section, const std::wstring& key, std::wstring& out);

  // Lookups by the combined key "section.key", split at its first ".".
  virtual bool GetIntByKey(const std::wstring& combinedKey, std::int32_t& out) = 0;
  virtual bool GetStringByKey(const std::wstring& combinedKey, std::wstring& out) = 0;

  // Copies every key of the section into out (existing keys of out are replaced, others kept); false when the
  // section is unknown.
  virtual bool GetSection(const std::wstring& section, std::map<std::wstring, std::wstring>& out) = 0;

  // Write the value into the loaded file and keep it in memory. False when no path is held or the write failed.
  virtual bool WriteInt(const std::wstring& section, const std::wstring& key, std::int32_t value);
  virtual bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value);

  // Keeps one value in memory. Without overwrite a key already held keeps its first value. True when the value
  // was stored as an ordinary entry.
  virtual bool StoreValue(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                          bool overwrite) = 0;

 protected:
  // One line of the file in the thread's ANSI code page: a comment, a section header or a key=value pair.
  virtual void ParseLine(const char* line);

  const std::wstring& Path() const noexcept { return path_; }

 private:
  std::wstring path_;
  // The section that the lines being parsed belong to; lines before the first header belong to "". Survives a
  // later Load.
  std::wstring currentSection_;
};

}  // namespace Zephrane

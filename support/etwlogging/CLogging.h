#pragma once

#include "support/etwlogging/CLoggingIf.h"
#include "support/zephrane/UniqueHandles.h"
#include "support/zephrane/WindowsHeaders.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Zephrane {
class CObfuscatedIniReader;
}

namespace ETWLogging {

// The rotating-file back end. Each record becomes one UTF-16 line in
//   <log root>\Kestrane\KSLOGS\[<group>\]<exe>\<exe>[_<host>]NNN.log
// where the log root is the common application-data folder. Settings come from two protected "log.ini" files (one
// under KSLOGS for every logger, one in the log folder for this group and executable, which wins).
//
// Every logger of one executable name, in any process, serialises Initialize, Uninitialize and Log on one named
// mutex; a wait is bounded at 7 s and a line is still written when it runs out. The file is opened and closed by
// each Log call with a handle of that call alone, so other loggers may append or rotate between two lines.
// The setters and getters take no lock.
class CLogging : public CLoggingIf {
 public:
  CLogging();
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;
  ~CLogging() override;

  // 0; 20001 when already initialised; 87 for a group or host name given empty or no log root; 14 when a copy
  // failed; otherwise the system's error of reading the program's name or of creating the mutex. A failure leaves
  // the logger as constructed. The listener is not used.
  std::uint32_t Initialize(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName,
                           LoggingConfigListenerIf* listener) override;
  std::uint32_t Register() override;
  // 0; 20002 when not initialised. The mutex handle stays open.
  std::uint32_t Uninitialize() override;
  // Only LogV and IsEnabled follow this switch; Log writes whatever it says.
  void SetEnabled(bool enabled) override;
  bool IsEnabled() override;
  void LogV(std::uint32_t level, const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
            const wchar_t* format, ...) override;
  // Writes one line whatever the level threshold. 0; 87 for no message, a level without a name (0, 6 and above) or
  // a log folder that cannot be created (then every later line fails too, until the logger is reset); otherwise
  // the system's error of opening or writing the file.
  std::uint32_t Log(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line, std::uint32_t level,
                    const wchar_t* message) override;
  bool IsLevelEnabled(std::uint32_t level) override;
  // Kept in 2 .. 100.
  void SetMaxEntries(std::uint32_t maxEntries) override;
  std::uint32_t GetMaxEntries() override;
  // Kept in 262144 .. 10485760 bytes.
  void SetMaxSize(std::uint32_t maxSize) override;
  std::uint32_t GetMaxSize() override;
  // Kept in 1 .. 6.
  void SetSeverity(std::uint32_t severity) override;
  std::uint32_t GetSeverity() override;
  std::uint32_t AddRef() override;
  // Deletes the logger when the count drops from 1 to 0.
  std::uint32_t Release() override;

  // The folder under which "Kestrane\KSLOGS" lies, into a buffer of MAX_PATH characters: 0, or 87 for a null
  // buffer or when the folder cannot be found. A derived logger may place its files elsewhere.
  virtual std::uint32_t GetLogRoot(wchar_t* buffer);

  // Line options (bits of the "Options" setting).
  static constexpr std::uint32_t kOptionDebugger = 0x01;
  static constexpr std::uint32_t kOptionProcessAndThread = 0x04;
  static constexpr std::uint32_t kOptionSourceLine = 0x08;
  static constexpr std::uint32_t kOptionModule = 0x10;
  static constexpr std::uint32_t kOptionFunction = 0x20;

  // The pieces of one line, and the line itself, built from their inputs alone.
  // "MM/DD/YYYY hh:mm:ss AM$" on the 12-hour clock (hour 0 shows as 12 AM, hour 12 as 12 PM).
  static std::wstring FormatTimestamp(const SYSTEMTIME& localTime);
  // At most the first width characters of text, right-aligned in a field of width characters.
  static std::wstring FitToWidth(const wchar_t* text, std::size_t width);
  // The whole line, ending in "\r\n" unless the message ends in a line feed.
  static std::wstring ComposeLine(const SYSTEMTIME& localTime, const wchar_t* levelName, std::uint32_t options,
                                  const wchar_t* moduleFileName, std::uint32_t processId, std::uint32_t threadId,
                                  const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                                  const wchar_t* message);

 private:
  std::uint32_t InitializeLogger(const wchar_t* groupName, HINSTANCE moduleInstance, const wchar_t* hostName);
  std::uint32_t CreateLogMutex(const std::wstring& exeName);
  std::uint32_t BuildPaths();
  void LoadSettings();
  bool ReadSetting(Zephrane::CObfuscatedIniReader& moduleReader, Zephrane::CObfuscatedIniReader& rootReader,
                   const wchar_t* key, std::uint32_t defaultValue, std::uint32_t& out);
  static bool IsValidSetting(const wchar_t* key, std::uint32_t value);
  std::uint32_t ReadLastLogIndex();
  bool ReadStoredLogIndex(std::uint32_t& index);
  std::uint32_t WriteLastLogIndex(std::uint32_t index);
  void RememberLogIndex(std::uint32_t index);
  std::uint32_t OpenLogFile(Zephrane::UniqueFileHandle& file);
  std::uint32_t OpenFile(Zephrane::UniqueFileHandle& file, const std::wstring& name, DWORD disposition);
  std::uint32_t FormatLine(const wchar_t* sourceFile, const wchar_t* function, std::uint32_t line,
                           std::uint32_t level, const wchar_t* message, std::wstring& text);
  bool PassWriteGate();
  std::uint32_t EnsureLogFolder();
  void Reset();
  // "Normal" .. "Critical" for levels 1 to 5; null for any other level, which is never written.
  static const wchar_t* GetLevelName(std::uint32_t level);

  enum class WriteGate { kCheckFolder, kOpen, kClosed };

  bool initialized_ = false;
  std::wstring groupName_;  // empty: no group
  std::wstring exeName_;
  std::wstring moduleFileName_;
  std::uint32_t processId_ = 0;
  std::wstring hostName_;  // empty: no host
  std::wstring logFolder_;
  std::atomic<std::int32_t> refCount_{0};
  Zephrane::UniqueHandle mutex_;
  std::atomic<std::uint32_t> maxSize_;
  std::atomic<std::uint32_t> maxEntries_;
  std::atomic<std::uint32_t> severity_;
  std::atomic<std::uint32_t> options_;
  std::wstring rootIniPath_;
  std::wstring moduleIniPath_;
  std::atomic<bool> enabled_;
  std::atomic<WriteGate> writeGate_;
  // The index of the file in use as this logger last chose it; it stands in for "LastLogIdx" while that cannot be
  // stored or read back, so that the file in use is not emptied again by every line.
  std::atomic<bool> haveRememberedIndex_;
  std::atomic<bool> indexStoreFailed_;
  std::atomic<std::uint32_t> rememberedIndex_;
};

}  // namespace ETWLogging

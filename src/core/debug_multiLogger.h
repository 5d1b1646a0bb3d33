// A developer's logger that collects text lines per key set (such as the disc
// structure and title they describe) and can write each set to a text file of
// its own. TMultiLogger holds one TSingleLogger per key set; keys compare
// without regard to ASCII case.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_interfaces.h"
#include "core/log_link.h"

namespace qel {

enum class ELogOutput : uint8_t { loFile, loDebuggerOutput, loLogOutput, loStringList };
using SLogOutputs = TEnumSet<ELogOutput, uint8_t>;

using TLoggerKeys = std::vector<std::string>;

// Marks a stored line that carries a line id before it.
inline constexpr std::string_view kLogIdTag = "(LOG_ID_TAG)";

class TMultiLogger;

// The lines of one key set. Used under its owner's lock.
class TSingleLogger {
 public:
  TSingleLogger(TMultiLogger& owner, TLoggerKeys keys);

  // Same number of keys and every key of `keys` among ours.
  bool keys_equal(const TLoggerKeys& keys) const;
  // Every key of `keys` among ours.
  bool keys_include(const TLoggerKeys& keys) const;
  void add_line(std::string_view text, std::string_view line_id);
  // Writes the lines to the logger's file (failures are swallowed).
  void flush();

  const TLoggerKeys& keys() const { return FKeys; }
  const std::vector<std::string>& lines() const { return FDebugStrings; }
  const std::string& file_name() const { return FFileName; }

 private:
  TMultiLogger& FOwner;
  ILogGroupLinkPtr FLogGroup;  // made on first use
  TLoggerKeys FKeys;
  std::vector<std::string> FDebugStrings;
  std::string FFileName;
};

class TMultiLogger {
 public:
  // aRoot: folder of the files; aDateFormat: date-time pattern put into the file
  // names ("" for none).
  TMultiLogger(std::string aRoot, std::string aDateFormat);
  // Frees every logger without writing it.
  ~TMultiLogger();
  TMultiLogger(const TMultiLogger&) = delete;
  TMultiLogger& operator=(const TMultiLogger&) = delete;

  void Log(const TLoggerKeys& aKeys, std::string_view aDebugString, std::string_view aPrefix = {},
           std::string_view aPostfix = {});
  // Formats aDebugString with Args first.
  void Log(const TLoggerKeys& aKeys, std::string_view aDebugString, TFormatArgs Args, std::string_view aPrefix = {},
           std::string_view aPostfix = {});
  void Log(const TLoggerKeys& aKeys, const std::vector<std::string>& aDebugStrings, std::string_view aPrefix = {},
           std::string_view aPostfix = {});
  // Formats, then stores the line under the id aLogLineId (left out when written).
  void LogWithId(const TLoggerKeys& aKeys, std::string_view aLogLineId, std::string_view aDebugString,
                 TFormatArgs Args);

  // A copy of the lines of aKeys' logger (made when missing); true.
  bool RetrieveStrings(const TLoggerKeys& aKeys, std::vector<std::string>& aDebugStrings);
  // The file of the logger of exactly these keys; "" when there is none.
  std::string GetFileName(const TLoggerKeys& aKeys);
  // Writes, removes and frees every logger whose keys include all of aKeys.
  void Finalize(const TLoggerKeys& aKeys);
  void Finalize();

  SLogOutputs SelectedOutputs() const;
  void SetSelectedOutputs(SLogOutputs outputs);
  bool LogTimmings() const;
  void SetLogTimmings(bool value);
  std::vector<std::string> OutputStringList() const;
  const std::string& Root() const { return FRoot; }
  size_t logger_count() const;

  // The file name for a key set, made now: root, "_", the keys joined by "_",
  // "_(" date ")" when a date pattern is set, ".txt".
  std::string FileName(const TLoggerKeys& aKeys) const;

 private:
  friend class TSingleLogger;
  TSingleLogger& find_or_add_logger(const TLoggerKeys& aKeys);  // under FLock
  void add(const TLoggerKeys& aKeys, std::string_view text, std::string_view line_id);

  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TSingleLogger>> FLoggers;
  std::string FRoot;
  std::string FDateFormat;
  SLogOutputs FSelectedOutputs{ELogOutput::loFile};
  bool FLogTimmings = true;
  std::vector<std::string> FOutputStringList;
};

// Where the process-wide logger writes: "Qel/logs/multi_logger" below the
// user's XDG state folder (~/.local/state by default), or below the temporary
// folder when there is no home folder.
std::string multi_logger_default_root();

// The process-wide logger with the default root and the date pattern
// yyyymmdd"-"hhnnss. It starts disabled (no outputs selected): a developer
// turns it on with SetSelectedOutputs.
TMultiLogger& multi_logger();

}  // namespace qel

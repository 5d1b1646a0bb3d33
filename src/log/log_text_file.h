// The text log file: a header of ":key=value" lines, then one block of lines
// per delivered event in delivery order; an event delivered again replaces its
// block, so the file always shows each event's latest state. The file is
// reopened for every event and closed in between, so it survives the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_datetime.h"
#include "log/log_dispatcher.h"

namespace qel {

class TLogDispatcherLegacyLogFile : public TLogDispatcherAbstract {
 public:
  // An empty name stands for the program file with the extension "log"; with
  // add_timestamp the local time goes in front of the extension
  // ("main.20261216.143005.042.log"). The file is not touched here.
  TLogDispatcherLegacyLogFile(std::string_view alog_filename, std::string_view aheader_format, bool add_timestamp,
                              bool utf8_file, ILogRootRef aRoot);
  static std::shared_ptr<TLogDispatcherLegacyLogFile> Create(std::string_view alog_filename,
                                                             std::string_view aheader_format, bool add_timestamp,
                                                             bool utf8_file, ILogRootRef aRoot) {
    return std::make_shared<TLogDispatcherLegacyLogFile>(alog_filename, aheader_format, add_timestamp, utf8_file,
                                                         std::move(aRoot));
  }

  bool used_filelist(std::vector<std::string>& list) override;
  const std::string& log_filename() const { return Flog_filename; }
  const std::string& header_format() const { return Fheader_format; }
  bool utf8_file() const { return Futf8_file; }

  // The name with the time stamp of `when` in front of its extension.
  static std::string timestamped_name(std::string_view file_name, TDateTime when);

 protected:
  void do_dispatch(const ILogEventRef& evt) override;

 private:
  std::string header_block(const ILogEventRef& first_event) const;
  std::string event_block(const ILogEventRef& evt) const;
  std::string encode(std::string_view utf8) const;

  std::vector<TLogEventFilePosition> FEventsPosition;  // sorted by uid
  std::string Flog_filename;
  std::string Fheader_format;
  bool Futf8_file = true;
  // The size the file had when this dispatcher last closed it; another size
  // means someone else changed it, and the recorded blocks no longer hold.
  int64_t Flast_size = -1;
};

// Orders file positions by uid (sign of the 32-bit difference).
bool log_file_position_less(const TLogEventFilePosition& a, const TLogEventFilePosition& b);

}  // namespace qel

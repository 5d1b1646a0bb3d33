// The text log file: a header of ":key=value" lines, then one block of lines
// per delivered event in delivery order; an event delivered again replaces its
// block, so the file always shows each event's latest state. The file is
// reopened for every event and closed in between, so it survives the process.
//
// Replacing a block must cost what the block costs, not what the file does,
// and a process killed at any moment must leave every delivered event in the
// file exactly once. A write inside one 4 KiB page of the file is never cut
// short by a kill (the kernel copies whole pages and checks for the kill only
// between them), so a block is replaced by one write that stays inside its
// page: the blocks after it in the page move, and blank lines (which readers
// skip) absorb the difference. To keep that possible, a block that fits in a
// page never straddles a page boundary and every page keeps some blank room:
// a block that would end too close to the page's end goes to the next page,
// the rest of the page filled with a blank line. Only when the page has no
// room left, or the block is larger than a page, is the file rewritten
// through a copy renamed over it; where that cannot be done (a full disk) the
// rest of the file moves in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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
  // A blank line of exactly `bytes` bytes in the file's encoding ("" for 0).
  std::string blank(int64_t bytes) const;
  // Blank lines filling `bytes` bytes from file offset `at`, one ending at each page boundary.
  std::string blank_at(int64_t at, int64_t bytes) const;
  bool is_blank_run(std::string_view bytes) const;

  void append_block(TStream& file, int64_t& size, const std::string& bytes, TLogEventFilePosition key,
                    std::vector<TLogEventFilePosition>::iterator at);
  void replace_block(TStream& file, int64_t& size, TLogEventFilePosition& record, const std::string& bytes);
  bool replace_in_page(TStream& file, int64_t& size, TLogEventFilePosition& record, const std::string& bytes);
  bool replace_by_rename(TStream& file, int64_t& size, TLogEventFilePosition& record, const std::string& bytes);
  void replace_in_place(TStream& file, int64_t& size, TLogEventFilePosition& record, const std::string& bytes);
  // Moves blocks (start before, start after) in both tables.
  void move_records(const std::vector<std::pair<int64_t, int64_t>>& moves);
  void forget_blocks();

  std::vector<TLogEventFilePosition> FEventsPosition;  // sorted by uid
  std::map<int64_t, uint32_t> Fblock_starts;          // the same blocks by position: start -> uid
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

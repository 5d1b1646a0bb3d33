// The file services the log files use, offered through plain streams so that
// the log units need not include the OS layer's file headers: opening with the
// system's sharing and retry rules, replacing a file by another, what a log
// records of a referenced file, and the user's data folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl_stream.h"

namespace qel {

// Reading and writing, created with its folders when missing, others may read;
// null when it does not open.
std::unique_ptr<TStream> log_open_rw_file(std::string_view name);
// Reading, others may do anything; null when it does not open.
std::unique_ptr<TStream> log_open_read_file(std::string_view name);
// Replaces the file in one step through name + temp_suffix beside it, which
// write fills and which is then flushed and renamed over name; the folders
// are created when missing. False, with the file as it was and no temporary
// left behind, when a step fails or write raises.
bool log_replace_file(std::string_view name, std::string_view temp_suffix,
                      const std::function<void(TStream&)>& write);
// The user's application-data folder; empty when there is none.
std::string log_user_data_folder();

struct TLogFileFacts {
  uint64_t size = 0;
  std::string path;
  std::string attributes;    // the comma-joined attribute names
  double creation_time = 0;  // local date-times (days since 30 December 1899)
  double last_write_time = 0;
  double last_change_time = 0;
};
// False when the file's information cannot be read.
bool log_file_facts(std::string_view file, TLogFileFacts& facts);

}  // namespace qel

#include "log/log_text_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/utf_convert.h"
#include "log/log_engine.h"
#include "log/log_objects.h"
#include "log/log_file_io.h"
#include "os/os_utils.h"

namespace qel {

namespace {

constexpr int64_t kCopyStep = 1048576;

std::string program_log_name() {
  std::string name = log_module_name;
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  return name + ".log";
}

const char* platform_name() {
#if defined(__linux__)
  return "linux";
#else
  return "-";
#endif
}

const char* architecture_name() {
#if defined(__x86_64__)
  return "intel_x64";
#elif defined(__i386__)
  return "intel_x86";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm32";
#else
  return "-";
#endif
}

// Copies count bytes from src at from to dst at its current position.
void copy_range(TStream& src, int64_t from, int64_t count, TStream& dst) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyStep)));
  src.Seek(from, TSeekOrigin::soBeginning);
  while (count > 0) {
    const int64_t step = std::min(count, kCopyStep);
    src.ReadBuffer(buffer.data(), step);
    dst.WriteBuffer(buffer.data(), step);
    count -= step;
  }
}

// Replaces the bytes [start, old_end) of the file with bytes by writing the
// whole new content to a file beside it and renaming that over the log. A
// process killed at any moment thus leaves either the old or the new file,
// each complete. Answers false when the file beside cannot be used.
bool replace_by_rename(const std::string& log_name, TStream& file, int64_t size, int64_t start, int64_t old_end,
                       const std::string& bytes) {
  const std::string temp_name = log_name + ".rewrite";
  {
    std::unique_ptr<TStream> temp = log_create_file(temp_name);
    if (!temp) return false;
    try {
      copy_range(file, 0, start, *temp);
      temp->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      copy_range(file, old_end, size - old_end, *temp);
    } catch (...) {
      temp.reset();
      log_delete_file(temp_name);
      throw;
    }
  }
  if (!log_replace_file(temp_name, log_name)) {
    log_delete_file(temp_name);
    return false;
  }
  return true;
}

// The same change made inside the file: the rest of the file is held in
// memory while the block is written, then written back after it.
void replace_in_place(TStream& file, int64_t size, int64_t start, int64_t old_end, const std::string& bytes) {
  std::string tail;
  tail.reserve(static_cast<size_t>(size - old_end));
  file.Seek(old_end, TSeekOrigin::soBeginning);
  for (int64_t left = size - old_end; left > 0;) {
    const int64_t step = std::min(left, kCopyStep);
    const size_t at = tail.size();
    tail.resize(at + static_cast<size_t>(step));
    file.ReadBuffer(tail.data() + at, step);
    left -= step;
  }
  file.Seek(start, TSeekOrigin::soBeginning);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  for (size_t at = 0; at < tail.size();) {
    const size_t step = std::min(tail.size() - at, static_cast<size_t>(kCopyStep));
    file.WriteBuffer(tail.data() + at, static_cast<int64_t>(step));
    at += step;
  }
  file.SetSize(start + static_cast<int64_t>(bytes.size()) + static_cast<int64_t>(tail.size()));
}

}  // namespace

bool log_file_position_less(const TLogEventFilePosition& a, const TLogEventFilePosition& b) {
  return TLogEventFilePositionComparer{}.Compare(a, b) < 0;
}

std::string TLogDispatcherLegacyLogFile::timestamped_name(std::string_view file_name, TDateTime when) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(when, year, month, day, hour, minute, second, msec);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d.%02d%02d%02d.%03d", year, month, day, hour, minute, second, msec);
  const size_t slash = file_name.find_last_of('/');
  const size_t dot = file_name.find_last_of('.');
  std::string out(file_name);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    out.insert(dot, std::string(".") + stamp);
  } else {
    out += ".";
    out += stamp;
  }
  return out;
}

TLogDispatcherLegacyLogFile::TLogDispatcherLegacyLogFile(std::string_view alog_filename,
                                                         std::string_view aheader_format, bool add_timestamp,
                                                         bool utf8_file, ILogRootRef aRoot)
    : TLogDispatcherAbstract(std::move(aRoot)), Fheader_format(aheader_format), Futf8_file(utf8_file) {
  Flog_filename = alog_filename.empty() ? program_log_name() : std::string(alog_filename);
  if (add_timestamp) Flog_filename = timestamped_name(Flog_filename, Now());
}

bool TLogDispatcherLegacyLogFile::used_filelist(std::vector<std::string>& list) {
  list.push_back(Flog_filename);
  return true;
}

std::string TLogDispatcherLegacyLogFile::encode(std::string_view utf8) const {
  if (Futf8_file) return std::string(utf8);
  const std::u16string units = utf8_to_utf16(utf8);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string TLogDispatcherLegacyLogFile::header_block(const ILogEventRef& first_event) const {
  ILogRootRef root;
  if (first_event) first_event->have_root(root);
  const TFormatSettings settings = root ? root->format_settings() : log_default_format_settings();
  const int indent = root ? root->group_indent() : kLogDefaultGroupIndent;
  bool is_library = false;
  get_own_module_file_name(is_library);
  std::string h;
  h += ":qellog_version=3\n";
  h += ":std_log=" + Flog_filename + "\n";
  h += std::string(":library=") + (is_library ? "true" : "false") + "\n";
  h += ":app_name=" + log_module_name + "\n";
  h += ":app_version=" + log_module_version + "\n";
  h += std::string(":app_platform=") + platform_name() + "\n";
  h += std::string(":app_architecture=") + architecture_name() + "\n";
  h += ":most_recent=last\n";
  h += ":event_header=" + Fheader_format + "\n";
  h += ":LongDateFormat=" + settings.LongDateFormat + "\n";
  h += ":ShortDateFormat=" + settings.ShortDateFormat + "\n";
  h += ":LongTimeFormat=" + settings.LongTimeFormat + "\n";
  h += ":ShortTimeFormat=" + settings.ShortTimeFormat + "\n";
  h += ":status=started\n";
  h += ":group_indent=" + std::to_string(indent) + "\n";
  h += "\n";
  return h;
}

std::string TLogDispatcherLegacyLogFile::event_block(const ILogEventRef& evt) const {
  const std::string prefix = evt->preprocess(Fheader_format, true, "\r\n");
  ILogRootRef root;
  evt->have_root(root);
  const int indent = root ? root->group_indent() : kLogDefaultGroupIndent;
  const std::string indentation(static_cast<size_t>(std::max(0, evt->depth() * indent)), ' ');
  const uint32_t count = evt->text_list_count();
  if (count == 0) return prefix + "\n";
  if (count == 1) return prefix + indentation + evt->text() + "\n";
  const int column = static_cast<int>(utf16_length(prefix) + indentation.size());
  return prefix + indentation + evt->gettextWithIndent(column, "\n", {}, {}, {}) + "\n";
}

void TLogDispatcherLegacyLogFile::do_dispatch(const ILogEventRef& evt) {
  if (!evt) return;
  const std::unique_ptr<TStream> file = log_open_rw_file(Flog_filename);
  if (!file) return;  // dropped: the file is unavailable
  int64_t size = file->GetSize();
  try {
    // Someone else wrote, shortened or replaced the file: its blocks are no
    // longer where the table says, so they are never rewritten again.
    if (size != Flast_size) FEventsPosition.clear();
    if (size == 0) {
      std::string head = Futf8_file ? std::string("\xEF\xBB\xBF") : std::string("\xFF\xFE");
      head += encode(header_block(evt));
      file->Seek(0, TSeekOrigin::soBeginning);
      file->WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
      size = static_cast<int64_t>(head.size());
    }
    const std::string bytes = encode(event_block(evt));
    const auto length = static_cast<int64_t>(bytes.size());
    TLogEventFilePosition key;
    key.uid = evt->uid();
    auto it = std::lower_bound(FEventsPosition.begin(), FEventsPosition.end(), key, log_file_position_less);
    const bool known = it != FEventsPosition.end() && it->uid == key.uid && it->end_pos <= size &&
                       it->start_pos >= 0 && it->end_pos >= it->start_pos;
    if (!known) {
      if (it != FEventsPosition.end() && it->uid == key.uid) it = FEventsPosition.erase(it);
      file->Seek(size, TSeekOrigin::soBeginning);
      file->WriteBuffer(bytes.data(), length);
      key.kind = evt->log_type();
      key.start_pos = size;
      key.end_pos = size + length;
      FEventsPosition.insert(it, key);
      size += length;
    } else {
      const int64_t start = it->start_pos;
      const int64_t old_end = it->end_pos;
      bool same = false;
      if (old_end - start == length) {
        std::string old(static_cast<size_t>(length), '\0');
        file->Seek(start, TSeekOrigin::soBeginning);
        file->ReadBuffer(old.data(), length);
        same = old == bytes;
      }
      if (!same) {
        if (!replace_by_rename(Flog_filename, *file, size, start, old_end, bytes)) {
          replace_in_place(*file, size, start, old_end, bytes);
        }
        const int64_t delta = length - (old_end - start);
        for (auto& record : FEventsPosition) {
          if (record.start_pos >= old_end && &record != &*it) {
            record.start_pos += delta;
            record.end_pos += delta;
          }
        }
        it->end_pos = start + length;
        it->kind = evt->log_type();
        size += delta;
      }
    }
    Flast_size = size;
  } catch (const std::exception& e) {
    Flast_size = -1;
    try {
      const std::string report =
          encode(std::string("Exception raised in LOG writer thread. Next line contains Exception message.\n") +
                 e.what() + "\n");
      file->Seek(file->GetSize(), TSeekOrigin::soBeginning);
      file->WriteBuffer(report.data(), static_cast<int64_t>(report.size()));
    } catch (...) {
    }
    throw;
  }
}

}  // namespace qel

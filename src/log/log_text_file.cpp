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
// The unit the kernel never splits when a process is killed during a write.
constexpr int64_t kPage = 4096;
// Blank room each page keeps for its blocks to grow into (a repeat line fits).
constexpr int64_t kPageReserve = 128;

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

std::string read_range(TStream& file, int64_t from, int64_t count) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
  if (count > 0) {
    file.Seek(from, TSeekOrigin::soBeginning);
    file.ReadBuffer(bytes.data(), count);
  }
  return bytes;
}

void write_at(TStream& file, int64_t at, const std::string& bytes) {
  file.Seek(at, TSeekOrigin::soBeginning);
  file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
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
  return Futf8_file ? std::string(utf8) : utf8_to_utf16le(utf8);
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

std::string TLogDispatcherLegacyLogFile::blank(int64_t bytes) const {
  if (bytes <= 0) return {};
  const int64_t unit = Futf8_file ? 1 : 2;
  return encode(std::string(static_cast<size_t>(bytes / unit - 1), ' ') + "\n");
}

std::string TLogDispatcherLegacyLogFile::blank_at(int64_t at, int64_t bytes) const {
  // Broken at every page boundary, so each page's share is blank lines its
  // blocks can grow into.
  std::string out;
  while (bytes > 0) {
    const int64_t piece = std::min(bytes, kPage - at % kPage);
    out += blank(piece);
    at += piece;
    bytes -= piece;
  }
  return out;
}

bool TLogDispatcherLegacyLogFile::is_blank_run(std::string_view bytes) const {
  // Blank lines only: spaces and line ends, ending with a line end (or nothing).
  const size_t unit = Futf8_file ? 1 : 2;
  if (bytes.size() % unit != 0) return false;
  for (size_t i = 0; i < bytes.size(); i += unit) {
    if (unit == 2 && bytes[i + 1] != '\0') return false;
    if (bytes[i] != ' ' && bytes[i] != '\n') return false;
  }
  return bytes.empty() || bytes[bytes.size() - unit] == '\n';
}

void TLogDispatcherLegacyLogFile::forget_blocks() {
  FEventsPosition.clear();
  Fblock_starts.clear();
}

void TLogDispatcherLegacyLogFile::move_records(const std::vector<std::pair<int64_t, int64_t>>& moves) {
  // All out of the position index first, then all back in: a block may move
  // onto the place another one is leaving.
  std::vector<std::pair<uint32_t, int64_t>> moved;
  for (const auto& [from, to] : moves) {
    const auto node = Fblock_starts.find(from);
    if (node == Fblock_starts.end()) continue;
    TLogEventFilePosition key;
    key.uid = node->second;
    const auto it = std::lower_bound(FEventsPosition.begin(), FEventsPosition.end(), key, log_file_position_less);
    if (it != FEventsPosition.end() && it->uid == key.uid) {
      it->end_pos += to - from;
      it->start_pos = to;
    }
    Fblock_starts.erase(node);
    moved.emplace_back(key.uid, to);
  }
  for (const auto& [uid, to] : moved) Fblock_starts[to] = uid;
}

void TLogDispatcherLegacyLogFile::append_block(TStream& file, int64_t& size, const std::string& bytes,
                                               TLogEventFilePosition key,
                                               std::vector<TLogEventFilePosition>::iterator at) {
  const auto length = static_cast<int64_t>(bytes.size());
  std::string out;
  // A block that would end in the page's reserve starts the next page.
  const int64_t in_page = size % kPage;
  if (in_page != 0 && length <= kPage - kPageReserve && in_page + length > kPage - kPageReserve)
    out = blank(kPage - in_page);
  const int64_t start = size + static_cast<int64_t>(out.size());
  out += bytes;
  write_at(file, size, out);
  key.start_pos = start;
  key.end_pos = start + length;
  FEventsPosition.insert(at, key);
  Fblock_starts[start] = key.uid;
  size += static_cast<int64_t>(out.size());
}

bool TLogDispatcherLegacyLogFile::replace_in_page(TStream& file, int64_t& size, TLogEventFilePosition& record,
                                                  const std::string& bytes) {
  const int64_t start = record.start_pos;
  const int64_t old_end = record.end_pos;
  const int64_t page_end = start - start % kPage + kPage;
  const auto length = static_cast<int64_t>(bytes.size());
  if (old_end > page_end || start + length > page_end) return false;
  const int64_t growth = length - (old_end - start);
  if (growth <= 0) {
    // Shorter: what is left of the old block becomes a blank line.
    write_at(file, start, bytes + blank(-growth));
    record.end_pos = start + length;
    return true;
  }
  // Longer: the blocks after it in the page move down, into the blank lines
  // between them, or, in the file's last page, past the end of the file.
  const int64_t rest_end = std::min(page_end, size);
  const std::string rest = read_range(file, old_end, rest_end - old_end);
  std::string moved;                                   // the new bytes after the block
  std::vector<std::pair<int64_t, int64_t>> moves;      // block starts: old, new
  int64_t need = growth;
  int64_t pos = old_end;                               // where the old bytes are read up to
  auto take_gap = [&](int64_t gap_start, int64_t gap_end) {
    const std::string_view gap = std::string_view(rest).substr(static_cast<size_t>(gap_start - old_end),
                                                               static_cast<size_t>(gap_end - gap_start));
    int64_t dropped = 0;
    if (need > 0 && is_blank_run(gap)) dropped = std::min(need, static_cast<int64_t>(gap.size()));
    moved.append(gap.substr(static_cast<size_t>(dropped)));
    need -= dropped;
  };
  bool blocked = false;  // a block that cannot move (it crosses the page's end) stops the search
  for (auto node = Fblock_starts.lower_bound(old_end); need > 0 && node != Fblock_starts.end(); ++node) {
    const int64_t block_start = node->first;
    if (block_start >= rest_end) break;
    TLogEventFilePosition key;
    key.uid = node->second;
    const auto it = std::lower_bound(FEventsPosition.begin(), FEventsPosition.end(), key, log_file_position_less);
    take_gap(pos, block_start);
    pos = block_start;
    if (need == 0) break;
    if (it == FEventsPosition.end() || it->uid != key.uid || it->end_pos > rest_end) {
      blocked = true;
      break;
    }
    moves.emplace_back(block_start, start + length + static_cast<int64_t>(moved.size()));
    moved.append(rest, static_cast<size_t>(block_start - old_end), static_cast<size_t>(it->end_pos - block_start));
    pos = it->end_pos;
  }
  // After the last block: blank lines, or lines someone else wrote, which move unchanged.
  if (need > 0 && !blocked && pos < rest_end) {
    take_gap(pos, rest_end);
    pos = rest_end;
  }
  // In the file's last page the end of the file may move as well.
  if (need > 0 && (blocked || rest_end != size || pos != size || size + need > page_end)) return false;
  const std::string out = bytes + moved;
  write_at(file, start, out);
  record.end_pos = start + length;
  move_records(moves);
  size = std::max(size, start + static_cast<int64_t>(out.size()));
  return true;
}

bool TLogDispatcherLegacyLogFile::replace_by_rename(TStream& file, int64_t& size, TLogEventFilePosition& record,
                                                    const std::string& bytes) {
  const int64_t start = record.start_pos;
  const int64_t old_end = record.end_pos;
  const auto length = static_cast<int64_t>(bytes.size());
  // The block goes where it can later grow inside its page: whole in one page,
  // with at least the page's reserve after it. The blocks after it move by
  // whole pages, so each keeps its place in its page.
  std::string before;
  if (length <= kPage - kPageReserve && start % kPage + length + kPageReserve > kPage)
    before = blank(kPage - start % kPage);
  const int64_t block_end = start + static_cast<int64_t>(before.size()) + length;
  int64_t room = ((old_end - block_end) % kPage + kPage) % kPage;
  if (length <= kPage - kPageReserve && room < kPageReserve) room += kPage;
  const std::string after = blank_at(block_end, room);
  const bool replaced = log_replace_file(Flog_filename, ".rewrite", [&](TStream& temp) {
    copy_range(file, 0, start, temp);
    temp.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
    temp.WriteBuffer(bytes.data(), length);
    temp.WriteBuffer(after.data(), static_cast<int64_t>(after.size()));
    copy_range(file, old_end, size - old_end, temp);
  });
  // No room for the copy, for one: the caller moves the rest in place.
  if (!replaced) return false;
  const int64_t new_start = start + static_cast<int64_t>(before.size());
  const int64_t delta = new_start + length + static_cast<int64_t>(after.size()) - old_end;
  std::vector<std::pair<int64_t, int64_t>> moves{{start, new_start}};
  for (auto node = Fblock_starts.lower_bound(old_end); node != Fblock_starts.end(); ++node)
    moves.emplace_back(node->first, node->first + delta);
  move_records(moves);
  record.end_pos = new_start + length;
  size += delta;
  return true;
}

void TLogDispatcherLegacyLogFile::replace_in_place(TStream& file, int64_t& size, TLogEventFilePosition& record,
                                                   const std::string& bytes) {
  const int64_t start = record.start_pos;
  const int64_t old_end = record.end_pos;
  const auto length = static_cast<int64_t>(bytes.size());
  const int64_t growth = length - (old_end - start);
  if (growth <= 0) {
    write_at(file, start, bytes + blank(-growth));
    record.end_pos = start + length;
    return;
  }
  // The room first, as a blank line at the end: whole pages, so the blocks
  // after it keep their place in their pages, or else just what the block
  // needs. When even that does not fit, the block and the file stay as they are.
  int64_t shift = (growth + kPage - 1) / kPage * kPage;
  try {
    write_at(file, size, blank(shift));
  } catch (const std::exception&) {
    file.SetSize(size);
    shift = growth;
    try {
      write_at(file, size, blank(shift));
    } catch (const std::exception&) {
      file.SetSize(size);
      return;
    }
  }
  std::string tail = read_range(file, old_end, size - old_end);
  write_at(file, start, bytes + blank_at(start + length, shift - growth) + tail);
  std::vector<std::pair<int64_t, int64_t>> moves;
  for (auto node = Fblock_starts.lower_bound(old_end); node != Fblock_starts.end(); ++node)
    moves.emplace_back(node->first, node->first + shift);
  move_records(moves);
  record.end_pos = start + length;
  size += shift;
}

void TLogDispatcherLegacyLogFile::replace_block(TStream& file, int64_t& size, TLogEventFilePosition& record,
                                                const std::string& bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  if (record.end_pos - record.start_pos == length && read_range(file, record.start_pos, length) == bytes) return;
  if (replace_in_page(file, size, record, bytes)) return;
  if (replace_by_rename(file, size, record, bytes)) return;
  replace_in_place(file, size, record, bytes);
}

void TLogDispatcherLegacyLogFile::do_dispatch(const ILogEventRef& evt) {
  if (!evt) return;
  const std::unique_ptr<TStream> file = log_open_rw_file(Flog_filename);
  if (!file) return;  // dropped: the file is unavailable
  int64_t size = file->GetSize();
  try {
    // Someone else wrote, shortened or replaced the file: its blocks are no
    // longer where the table says, so they are never rewritten again.
    if (size != Flast_size) forget_blocks();
    if (size == 0) {
      std::string head = Futf8_file ? std::string("\xEF\xBB\xBF") : std::string("\xFF\xFE");
      head += encode(header_block(evt));
      write_at(*file, 0, head);
      size = static_cast<int64_t>(head.size());
    }
    const std::string bytes = encode(event_block(evt));
    TLogEventFilePosition key;
    key.uid = evt->uid();
    key.kind = evt->log_type();
    auto it = std::lower_bound(FEventsPosition.begin(), FEventsPosition.end(), key, log_file_position_less);
    const bool known = it != FEventsPosition.end() && it->uid == key.uid && it->end_pos <= size &&
                       it->start_pos >= 0 && it->end_pos >= it->start_pos;
    if (!known) {
      if (it != FEventsPosition.end() && it->uid == key.uid) {
        Fblock_starts.erase(it->start_pos);
        it = FEventsPosition.erase(it);
      }
      append_block(*file, size, bytes, key, it);
    } else {
      // The record is found again by uid: moving blocks never reorders the table.
      replace_block(*file, size, *it, bytes);
      it->kind = evt->log_type();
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

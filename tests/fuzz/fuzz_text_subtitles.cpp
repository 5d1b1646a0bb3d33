// Feeds arbitrary text to the SubRip block reader, the SubRip-to-ASS
// converter, both ".idx" parsers (settings part, then index part from where
// the settings stopped) and the palette's text form. Every reader works on a
// copy of exactly the input's size, so ASan sees any read past its end. Parsed
// entries must lie inside the text and in order; never a crash or a hang.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "text/subtitle_dvd.h"
#include "text/subtitle_srt.h"
#include "fuzz_require.h"

using namespace qel;

namespace {

void fuzz_srt(const char* begin, const char* end) {
  const char* cursor = begin;
  std::vector<TSrtEntry> entries;
  for (TSrtEntry entry; entry.parse_raw(cursor, end); entry = TSrtEntry{}) {
    require(entry.frame >= begin && entry.frame < entry.text_start);
    require(entry.text_start < entry.next_frame && entry.next_frame <= end);
    require(cursor >= entry.next_frame && cursor <= end);
    require(entry.start_time >= 0 && entry.end_time >= 0);
    entries.push_back(entry);
  }
  require(cursor == end);
  for (const TSrtEntry& e : entries) (void)e.sub_avpacket_data();
  // The whole reader: sorted entries and the lookups.
  TSrt srt;
  srt.set_raw_text(std::string(begin, end));
  for (int32_t i = 1; i < srt.count(); ++i)
    require(TSrtEntryComparer::Compare(srt.getentry(i - 1), srt.getentry(i)) <= 0);
  std::vector<TSrtEntry> at;
  if (srt.count() > 0) {
    const double t = srt.getentry(srt.count() / 2).start_time;
    srt.entries_at(t, at);
    const int32_t index = srt.index_of(t);
    require(index >= 0 && index <= srt.count());
  }
}

void fuzz_idx(const char* begin, const char* end) {
  Tsubidx_settings settings;
  const char* p = begin;
  subidx_parse_settings(settings, p, end);
  require(p >= begin && p <= end);
  // Whatever was read writes and reads back.
  if (settings.align_pos <= 8) {
    const std::string text = subidx_write_settings(settings);
    Tsubidx_settings again;
    const char* q = text.data();
    if (settings.width > 0 && settings.height > 0 && settings.has_palette) {
      require(subidx_parse_settings(again, q, text.data() + text.size()));
      again.langidx = settings.langidx;
      require(again == settings);
    }
  }
  tsubidx_streamlist streams;
  Tsubidx_entrylist entries;
  subidx_parse_entries(p, end, streams, entries);
  require(p >= begin && p <= end);
  entries.sort();
  if (entries.count() > 0) {
    entries.find(entries.items[0].timestamp);
    while (entries.next()) (void)entries.cur_entry();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: no terminating zero behind the text.
  std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const char* begin = copy.get();
  const char* end = begin + size;

  fuzz_srt(begin, end);
  (void)srt_html_to_ass(begin, end);
  fuzz_idx(begin, end);
  TDVDSub_Palette palette;
  palette.set_as_string(std::string(begin, end));
  return 0;
}

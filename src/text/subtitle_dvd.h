// DVD subpictures: the title's 16-colour palette (`TDVDSub_Palette`), the
// histogram that gives each colour of a palettised subtitle rectangle one of
// the four DVD colour roles, and the settings and index text of ".idx" files
// (the same settings text is a DVD subtitle stream's codec extradata).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text/subtitle_base.h"

struct AVSubtitleRect;

namespace qel {

// --- the palette -----------------------------------------------------------------

class TDVDSub_Palette : public ISubtitlePalette {
 public:
  // Default colours, no entry in use, colour limit 16.
  explicit TDVDSub_Palette(std::string aname = {});

  std::string as_string() const override;
  void set_as_string(const std::string& Value) override;
  int32_t getnearest_color_index(uint32_t Color) const override;
  int32_t color_used() const override;
  TBGRA Getcolor(int32_t index) const override { return FPalette.at(static_cast<size_t>(index)); }
  int32_t getcolor_index(uint32_t Color) const override;
  void Setcolor(int32_t index, const TBGRA& Value) override;
  bool empty() const override { return color_used() == 0; }
  // "DVD:" and the name given at creation.
  std::string name() const override { return "DVD:" + Fname; }
  void Load_default() override;
  void stuff_default() override;
  void clear() override;
  // Copies colour limit, use map and table of another TDVDSub_Palette (not
  // the name); any other palette leaves this one cleared.
  void Assign(const ISubtitlePalette* Src) override;
  uint8_t push(uint32_t color32) override { return push(TBGRA::from_color32(color32)); }
  uint8_t push(const TBGRA& BGRA) override;
  // Writes the 16 colours from entry 0 up; without allow_dup a colour equal
  // (B, G, R) to an entry in use is not counted, so the next one overwrites
  // it. The count; clear has no effect, the use map is not touched.
  int32_t load_BGRA(const TBGRA (&D)[16], bool clear, bool allow_dup) override;
  void save_BGRA(TSubtitlePaletteTable& Dest) const override { Dest = FPalette; }
  // Converts the 16 DVD entries (0, Y, Cr, Cb; BT.601 limited range) to
  // colours with alpha 0; returns 16. clear and allow_dup have no effect.
  int32_t load_ZYCrCb(const uint8_t (&D)[64], bool clear, bool allow_dup) override;
  void save_ZYCrCb(uint8_t (&Dest)[64]) const override;

  // The entry with the smallest sum of squared channel differences (B, G, R;
  // ties to the lower index); diff receives its per-byte difference.
  int32_t best_color_in_palette(const TBGRA& Color, TBGRA& diff) const;
  // push with R and B swapped.
  uint8_t push_rgba(uint32_t color32);
  // Starting at entry color_used() (0 with clear), swaps R and B of D's
  // colours from that position on in D itself and loads them as load_BGRA
  // counts them; the final entry count.
  int32_t load_RGBA(TBGRA (&D)[16], bool clear, bool allow_dup);
  // "Number of colors used: %d." and the colours in use, or the same as an
  // HTML page with a colour box per entry in use.
  std::string build_description(bool html) const;

  uint16_t color_limit() const { return Fcolor_limit; }
  void set_color_limit(uint16_t value) { Fcolor_limit = value; }
  bool in_use(int32_t index) const { return index >= 0 && index < 16 && Fuse_map[static_cast<size_t>(index)]; }

 private:
  uint16_t Fcolor_limit = 16;
  TSubtitlePaletteTable FPalette{};
  std::string Fname;
  std::array<bool, 16> Fuse_map{};
};

// --- colour roles -------------------------------------------------------------------

enum class EDvdSubLookup : uint8_t { UNDEFINED = 0, BACKGROUND = 1, PATTERN = 2, EMPHASIS1 = 3, EMPHASIS2 = 4 };

struct TDVDPaletteEntry {
  int32_t pal_index = 0;  // index in the title's 16-colour palette, set by the mapping
  int32_t nb_pix = 0;     // pixels of the rectangle using this entry
  EDvdSubLookup lookup = EDvdSubLookup::UNDEFINED;
  TBGRA color;            // the entry's colour in the rectangle's palette
};

// Indexed by EDvdSubLookup: element 0 stays zero, 1 to 4 describe the roles.
using TDVDPaletteLookup = std::array<TDVDPaletteEntry, 5>;

// One entry per palette entry of a subtitle rectangle, indexed by pixel value.
struct TDVDPaletteHistogram {
  std::vector<TDVDPaletteEntry> Histo;

  void init() { Histo.clear(); }
  // Takes the rectangle's palette (a bitmap rectangle with pixel and palette
  // planes and 1 to 256 colours, else 0); with count_pix counts the pixels of
  // each entry (pixel values beyond the palette are not counted) and returns
  // the number of entries in use, else returns the palette size.
  int32_t parse(const AVSubtitleRect& avrect, bool count_pix);
  // Gives the entries in use their roles (background: the least alpha; then
  // pattern and emphasis 1 by pixel count; the rest merged into emphasis 2,
  // or into the background when both are nearly transparent) and their title
  // palette indices (pushed into ifo_palette, or 0 to 3 without one); the
  // number of roles used.
  int32_t map_dvd(ISubtitlePalette* ifo_palette, TDVDPaletteLookup& lookup);
};

// The role number (0 to 3; 255 for an entry without role) of a pixel value;
// a value outside the histogram raises "Pixel %d is not in Palette (%d)".
uint8_t dvd_index_of_pixel(const TDVDPaletteHistogram& histogram, int32_t pixel);

// --- settings and index text ----------------------------------------------------

struct Tsubidx_settings {
  int32_t width = 0, height = 0;     // "size"
  int32_t org_x = 0, org_y = 0;      // "org"
  uint32_t scale_x = 0, scale_y = 0; // "scale", percent
  uint32_t alpha = 0;                // percent
  bool smooth = false;
  int32_t fade_in = 0, fade_out = 0; // "fadein/out", milliseconds
  bool align = false;
  uint8_t align_pos = 0;             // horizontal + 3 x vertical (left/top 0, centre/middle 1, right/bottom 2)
  int32_t time_offset = 0;
  bool forced_subs = false;
  bool has_palette = false;          // the "palette" value was read whole
  TSubtitlePaletteTable palette{};   // entries 0 to 15 are read and written
  bool custom_colors = false;
  uint32_t tridx = 0;
  std::array<uint32_t, 4> colors{};
  int32_t langidx = 0;               // read, never written

  // Width and height not 0 and one of the 16 colours not black.
  bool is_valid() const;
  friend bool operator==(const Tsubidx_settings&, const Tsubidx_settings&) = default;
};

void subidx_clear_settings(Tsubidx_settings& settings);
void subidx_default_settings(Tsubidx_settings& settings);

// The lexer. Every reader first skips blanks: " ", ",", ":", "=", line ends
// and comments ("#" or ";" to the line end). A zero byte ends the text as the
// end does. Numbers too long for their type saturate.
void subidx_skip_blanks(const char*& p, const char* end);
// Lower-case letters, blanks and "/" up to a "," or ":" (consumed); upper
// case folds, the first 32 characters count. Any other byte gives an empty
// key and is left. key_start receives where the key began.
std::string subidx_read_key(const char*& p, const char* end, const char** key_start = nullptr);
bool subidx_read_int(const char*& p, const char* end, int32_t& value);
bool subidx_read_percent(const char*& p, const char* end, uint32_t& value);
// Hexadecimal digits of either case; value is updated digit by digit.
bool subidx_read_hex(const char*& p, const char* end, uint32_t& value);
// hh:mm:ss:ms as milliseconds.
bool subidx_read_time(const char*& p, const char* end, int64_t& value);
// "-", digits and ASCII letters.
bool subidx_read_word(const char*& p, const char* end, std::string& value);
bool subidx_read_onoff(const char*& p, const char* end, bool& value);

// The value readers, one per key; each reads what follows its key.
bool subidx_parse_size(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_org(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_scale(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_alpha(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_smooth(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_fade(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_align(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_time_offset(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_forced(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_palette(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_custom_colors(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_tridx(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_colors(Tsubidx_settings& settings, const char*& p, const char* end);
bool subidx_parse_langidx(Tsubidx_settings& settings, const char*& p, const char* end);

// Reads the settings part. It ends at an empty key (true with a palette and a
// size) or at the first key of the index part ("id", "index", "alt",
// "timestamp", "filepos": p is left on it; true when the settings are valid);
// an unknown key or a failed value gives false.
bool subidx_parse_settings(Tsubidx_settings& settings, const char*& p, const char* end);
// The settings text: 11 lines, each ended by LF.
std::string subidx_write_settings(const Tsubidx_settings& settings);

// One subtitle stream of an index file.
class Tsubidx_stream {
 public:
  virtual ~Tsubidx_stream() = default;
  int32_t index = -1;
  int64_t delay = 0;  // milliseconds
  std::string id;     // language code
  std::string alt;    // alternative name
  int32_t entry_count = 0;
};

// Makes the streams of a list, so that a reader can use its own subclass.
using Tsubidx_StreamClass = std::function<std::unique_ptr<Tsubidx_stream>()>;

class tsubidx_streamlist {
 public:
  explicit tsubidx_streamlist(Tsubidx_StreamClass Sclass = nullptr);
  Tsubidx_StreamClass stream_class;
  // The first stream whose index equals stream_index.
  bool find(uint8_t stream_index, Tsubidx_stream*& S) const;
  Tsubidx_stream* add(std::unique_ptr<Tsubidx_stream> stream);
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  Tsubidx_stream& item(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<std::unique_ptr<Tsubidx_stream>> items_;
};

struct Tsubidx_entry {
  int64_t timestamp = 0;     // milliseconds, the stream's delay added
  uint32_t filepos = 0;      // byte position in the ".sub" file
  int32_t stream_index = 0;  // index of its stream
  friend bool operator==(const Tsubidx_entry&, const Tsubidx_entry&) = default;
};

// By timestamp, then file position.
struct tsubidx_entry_comparer {
  static int Compare(const Tsubidx_entry& left, const Tsubidx_entry& right);
};

class Tsubidx_entrylist {
 public:
  std::vector<Tsubidx_entry> items;
  int32_t cur_entry_index = -1;

  int32_t count() const { return static_cast<int32_t>(items.size()); }
  void sort();
  // lo: the first entry whose timestamp is not below the given one. True
  // when an entry has exactly that timestamp.
  bool find(int64_t timestamp, int32_t& index) const;
  // The same, making lo - 1 current so that next() reaches lo.
  bool find(int64_t timestamp);
  // Raises the list's range error when no entry is current.
  const Tsubidx_entry& cur_entry() const;
  // Makes the following entry current; false when there is none.
  bool next();
};

// Reads the index part: "id" opens a stream, "index", "alt" and "delay" set
// it, "timestamp" and "filepos" add an entry to it. True when it ends at an
// empty key; false at the first failure (a line before any "id" fails).
bool subidx_parse_entries(const char*& p, const char* end, tsubidx_streamlist& streams, Tsubidx_entrylist& entries);

}  // namespace qel

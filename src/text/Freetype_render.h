// The font catalogue: every font file of the font folders, every font file
// loaded on purpose and every font handed over in memory (subtitle
// attachments), each with its faces, their localised names and the Unicode
// ranges they cover. It answers which face carries a family, which face can
// draw a code point the chosen one lacks, and which face is the default, and
// feeds the font pickers with family lists. Parsing all fonts is slow, so the
// catalogue is kept between runs in "font.cache" below the user's cache folder.
//
// Threads: one reader/writer lock guards the catalogue; fonts are parsed
// outside it (under a lock of the FreeType library of their own) and inserted
// under it. Entries are never removed while the catalogue lives, so the face
// and file pointers it hands out stay valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qel {

class TFace_MetaInfo;
class TFontFile_MetaInfo;

// FreeType allocation through FFmpeg's allocator, one record for the process;
// freeing the record itself is ignored.
FT_Memory shared_ft_memory();

// A run of code points, both ends included.
struct TGlyph_range {
  uint32_t first = 0;
  uint32_t last = 0;
  // 1 when c lies below first, -1 above last, 0 inside.
  int compare(uint32_t c) const { return c < first ? 1 : (c > last ? -1 : 0); }
  bool operator==(const TGlyph_range&) const = default;
};

// The code points a face covers, as ranges in character-map order.
class TGlyph_map {
 public:
  std::vector<TGlyph_range> ranges;
  int32_t Fnum_Glyphs = 0;          // the face's glyph count
  uint32_t Fmin_Code = 0xFFFFFFFF;  // lowest code point seen (0xFFFFFFFF: none)
  uint32_t Fmax_code = 0;           // highest code point seen

  // Walks the active character map, or each map in turn when none is active.
  void parse_glyphs(FT_Face face);
  // Binary search over the ranges.
  bool have_glyph(uint32_t ucs4_code) const;
};

// One entry of a face's name table (Microsoft platform).
class TFont_MetaInfo {
 public:
  TFace_MetaInfo* owner = nullptr;
  int32_t name_id = 0;  // the name table's name id (1 family, 4 full name ...)
  int32_t lcid = 0;     // Windows language id
  std::string value;    // UTF-8

  int32_t face_index() const;
  // "copyright", "family" ... by name id; "id #<n>" for the others.
  std::string name() const;
  static std::string name_of_id(int32_t id);
  // The language's names from the locale layer (display, English, native).
  std::string lang_name() const;
  std::string lang_english_name() const;
  std::string lang_native_name() const;
};

// One face of a font file.
class TFace_MetaInfo {
 public:
  explicit TFace_MetaInfo(TFontFile_MetaInfo* owner) : owner(owner) {}
  // Index, style flags, Microsoft names (or, without any name, the family
  // name as names 6 and 2 in language 1033) and coverage of an open face.
  TFace_MetaInfo(TFontFile_MetaInfo* owner, FT_Face face);

  TFontFile_MetaInfo* owner = nullptr;
  int32_t index = 0;         // FreeType face index in the file
  uint32_t style_flags = 0;  // FreeType style flags
  TGlyph_map glyph_map;
  std::vector<std::unique_ptr<TFont_MetaInfo>> names;

  bool Bold() const { return (style_flags & FT_STYLE_FLAG_BOLD) != 0; }
  bool Italic() const { return (style_flags & FT_STYLE_FLAG_ITALIC) != 0; }
  // The first value of the name id; a later one in language lcid replaces it
  // and ends the search (lcid 0: the first value). Null when there is none.
  const std::string* family_value(int32_t name_id, int32_t lcid) const;
};

// A sorted family list (duplicates ignored, case ignored by the Unicode
// rules), each family with the face that first brought it (or none).
class TFontFamilyList {
 public:
  // False when the family is already listed.
  bool add(const std::string& family, const TFace_MetaInfo* face);
  const TFace_MetaInfo* find(std::string_view family, bool& found) const;
  bool contains(std::string_view family) const;
  size_t count() const { return items_.size(); }
  const std::string& family(size_t i) const { return items_[i].family; }
  const TFace_MetaInfo* face(size_t i) const { return items_[i].face; }
  void clear() { items_.clear(); }

 private:
  struct Item {
    std::string key;  // lower-cased family
    std::string family;
    const TFace_MetaInfo* face;
  };
  size_t lower_bound(const std::string& key) const;
  std::vector<Item> items_;
};

// One font file (or font given in memory).
class TFontFile_MetaInfo {
 public:
  TFontFile_MetaInfo() = default;
  explicit TFontFile_MetaInfo(std::string font_file) : Ffont_file(std::move(font_file)) {}

  // The file's full path, or the name a font in memory was given.
  const std::string& font_file() const { return Ffont_file; }
  const std::vector<std::unique_ptr<TFace_MetaInfo>>& faces() const { return Ffaces; }
  // A copy of the font's bytes: the data of a font from memory, else the file
  // read on first call when it is at most 16 MiB (empty otherwise).
  std::vector<uint8_t> font_blob() const;
  // True for a font that came from memory (its bytes are kept).
  bool from_memory() const { return Ffrom_memory; }

  // Parses every face of the file (faces after the first only with a name);
  // false when the file is missing or FreeType cannot open it.
  bool load(FT_Library library, const std::string& file_name);
  // The same over bytes in memory, which are kept as the blob.
  bool load_data(FT_Library library, const std::string& name, const uint8_t* data, size_t size);
  // Builds the face's entry and keeps it when it has a name; null otherwise.
  TFace_MetaInfo* add_face(FT_Face face);
  // Keeps a face read from the cache file.
  void adopt_face(std::unique_ptr<TFace_MetaInfo> face) { Ffaces.push_back(std::move(face)); }
  // Adds the family (name_id, language 1033) of each face; the count added.
  int32_t build_cachelist(TFontFamilyList& list, int32_t name_id) const;

 private:
  friend class TFont_Cache;
  bool load_faces(FT_Library library, const std::function<FT_Error(FT_Long, FT_Face*)>& open_face);

  std::string Ffont_file;
  std::vector<std::unique_ptr<TFace_MetaInfo>> Ffaces;
  bool Ffrom_memory = false;
  mutable std::mutex Fblob_lock;
  mutable std::vector<uint8_t> FFont_blob;
};

// The catalogue.
class TFont_Cache {
 public:
  TFont_Cache();
  ~TFont_Cache();
  TFont_Cache(const TFont_Cache&) = delete;
  TFont_Cache& operator=(const TFont_Cache&) = delete;

  bool have_library() const { return FT_lib != nullptr; }
  int32_t ftlib_version_major() const { return Fftlib_version_major; }
  int32_t ftlib_version_minor() const { return Fftlib_version_minor; }
  int32_t ftlib_version_patch() const { return Fftlib_version_patch; }
  std::string cache_path() const;
  void set_cache_path(std::string value);
  std::string default_family() const;
  void set_default_family(std::string value);
  const TFace_MetaInfo* alt_face() const { return Falt_face.load(); }
  int32_t datafont_count() const { return FDataFont_Count.load(); }

  // Parses the font files (ttf, ttc, fnt, otf, pfa, pfb, pfm in any case) of
  // the folder and its sub-folders that the catalogue lacks; the count added.
  // The folder joins folders().
  int32_t parse_folder(const std::string& folder);
  // True when the file was parsed and added now.
  bool parse_font_file(const std::string& file_name);
  // True with the entry when the file is (now) in the catalogue.
  bool parse_font_file(const std::string& file_name, const TFontFile_MetaInfo*& font_data);
  // Adds a font held in memory under a name; false when the name is taken or
  // the bytes do not parse.
  bool parse_font_data(const std::string& name, const uint8_t* data, size_t size);
  // Index: where the name is, or where it would be inserted (byte order).
  bool find_FontFile(std::string_view file_name, int32_t& index) const;

  // For every face of every file, (family value, face); the count added.
  int32_t build_cachelist(TFontFamilyList& list, int32_t name_id, int32_t def_lcid) const;
  // The family value of each file's first face, without face; the count added.
  int32_t build_cachelist_no_object(TFontFamilyList& list, int32_t name_id, int32_t def_lcid) const;
  // Builds the family list (English family names) once.
  void init_family_cache();
  // The families of the family list in order.
  std::vector<std::string> families();

  // The face of default_family (the first family when it is not listed);
  // fixed on first use. Null for an empty catalogue.
  const TFace_MetaInfo* default_face();
  // A face having the code point: the last one found when it still fits,
  // else the first in catalogue order (which becomes alt_face).
  const TFace_MetaInfo* find_face(uint32_t ucs4_code);
  // The file and face index for a family (the default face when unknown) that
  // can draw ucs4_code (0: any), falling back to find_face. A font from memory
  // is written below the cache folder, named by the SHA-256 of its bytes, and
  // that path is given. False when no face covers the code point.
  bool find_family(std::string& font_path, int32_t& face_index, std::string_view family_name, uint32_t ucs4_code,
                   bool bold, bool italic);

  // The cache file as a whole: read (entries whose file is gone are dropped)
  // and written (through a temporary file renamed over it).
  bool read_cache();
  bool write_cache();
  // The cache format on bytes. Reading stops at the first damaged record
  // (records read before stay); false for another magic, version or
  // FreeType, or a damaged body.
  bool read_stream(std::span<const uint8_t> bytes);
  bool write_stream(std::vector<uint8_t>& bytes) const;

  // Snapshot of the entries in catalogue order.
  std::vector<const TFontFile_MetaInfo*> files() const;
  // The folders given to parse_folder, in order.
  std::vector<std::string> folders() const;

 private:
  // Caller holds FLock exclusively.
  bool insert_locked(std::unique_ptr<TFontFile_MetaInfo> entry);
  int32_t find_locked(std::string_view file_name, bool& found) const;
  void init_family_cache_locked();
  const TFace_MetaInfo* default_face_locked();
  const TFace_MetaInfo* find_face_shared(uint32_t ucs4_code) const;
  bool parse_new(std::unique_ptr<TFontFile_MetaInfo>& entry, const std::string& file_name, const uint8_t* data,
                 size_t size);

  FT_Library FT_lib = nullptr;
  int32_t Fftlib_version_minor = 0, Fftlib_version_patch = 0, Fftlib_version_major = 0;
  mutable std::mutex FFtLock;  // FreeType's library serves one thread at a time

  mutable std::shared_mutex FLock;
  std::vector<std::unique_ptr<TFontFile_MetaInfo>> FEntries;  // sorted by font_file (bytes)
  std::string Fcache_path;
  std::unique_ptr<TFontFamilyList> FList;
  std::string Fdefault_family;
  std::atomic<const TFace_MetaInfo*> Fdefault_face{nullptr};
  mutable std::atomic<const TFace_MetaInfo*> Falt_face{nullptr};
  std::atomic<int32_t> FDataFont_Count{0};
  std::vector<std::string> FFolders;
};

// The process-wide catalogue: on first call the cache file is read, the
// font folders fontconfig names are parsed, and the cache is written when
// that added files.
TFont_Cache& font_cache();

// The font folders of fontconfig's configuration (its <dir> entries that exist).
std::vector<std::string> fontconfig_font_folders();

// Limits of the cache file: its body (uncompressed) and the fonts read into memory.
inline constexpr uint32_t kFontCacheMaxBody = 256u << 20;
inline constexpr uint32_t kFontBlobMaxFile = 0x1000000;

}  // namespace qel

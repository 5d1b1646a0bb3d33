#include "text/Freetype_render.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include <fontconfig/fontconfig.h>
#include FT_SFNT_NAMES_H
#include FT_MODULE_H
#include FT_TRUETYPE_IDS_H

extern "C" {
#include <libavutil/mem.h>
}

#include "core/utf_convert.h"
#include "core/utils_codecs.h"
#include "core/utils_text.h"
#include "crypto/crypto_hashes.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/locale_source.h"
#include "platform/xdg_folders.h"
#include "text/iconv_lib.h"

namespace qel {

// ---------------------------------------------------------------------------
// FreeType memory

namespace {

void* ft_alloc(FT_Memory, long size) { return av_malloc(static_cast<size_t>(size)); }
void ft_free(FT_Memory memory, void* block) {
  if (block != memory) av_free(block);
}
void* ft_realloc(FT_Memory, long, long new_size, void* block) {
  return av_realloc(block, static_cast<size_t>(new_size));
}

}  // namespace

FT_Memory shared_ft_memory() {
  static FT_MemoryRec_ record{nullptr, ft_alloc, ft_free, ft_realloc};
  return &record;
}

// ---------------------------------------------------------------------------
// Coverage

namespace {

void walk_charmap(FT_Face face, TGlyph_map& map) {
  FT_UInt glyph = 0;
  FT_ULong c = FT_Get_First_Char(face, &glyph);
  FT_ULong start = c, previous = c;
  while (glyph != 0) {
    const uint32_t code = static_cast<uint32_t>(c);
    map.Fmin_Code = std::min(map.Fmin_Code, code);
    map.Fmax_code = std::max(map.Fmax_code, code);
    if (previous + 1 < c) {
      map.ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(previous)});
      start = c;
    }
    previous = c;
    c = FT_Get_Next_Char(face, c, &glyph);
  }
  // An empty map leaves the range (0, 0).
  map.ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(previous)});
}

}  // namespace

void TGlyph_map::parse_glyphs(FT_Face face) {
  ranges.clear();
  Fnum_Glyphs = static_cast<int32_t>(face->num_glyphs);
  Fmin_Code = 0xFFFFFFFF;
  Fmax_code = 0;
  if (face->charmap) {
    walk_charmap(face, *this);
  } else {
    for (int i = 0; i < face->num_charmaps; ++i)
      if (FT_Set_Charmap(face, face->charmaps[i]) == 0) walk_charmap(face, *this);
  }
  ranges.shrink_to_fit();
}

bool TGlyph_map::have_glyph(uint32_t ucs4_code) const {
  size_t lo = 0, hi = ranges.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int cmp = ranges[mid].compare(ucs4_code);
    if (cmp == 0) return true;
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Names

int32_t TFont_MetaInfo::face_index() const { return owner ? owner->index : 0; }

std::string TFont_MetaInfo::name_of_id(int32_t id) {
  static const char* const kNames[] = {
      "copyright",    "family",          "subfamily",     "uid",          "full name",        "version",
      "psname",       "trademark",       "manufacturer",  "designer",     "description",      "vendor url",
      "designer url", "license",         "license url",   nullptr,        "preferred family", "preferred subfamily",
      "mac full name", "sample text",    "find name",     "wws family",   "wws subfamily"};
  if (id >= 0 && id < static_cast<int32_t>(std::size(kNames)) && kNames[id]) return kNames[id];
  return "id #" + std::to_string(id);
}

std::string TFont_MetaInfo::name() const { return name_of_id(name_id); }

std::string TFont_MetaInfo::lang_name() const { return get_locale_source()->info_by_lcid(lcid, LOCALE_SLANGUAGE); }
std::string TFont_MetaInfo::lang_english_name() const {
  return get_locale_source()->info_by_lcid(lcid, LOCALE_SENGLANGUAGE);
}
std::string TFont_MetaInfo::lang_native_name() const {
  return get_locale_source()->info_by_lcid(lcid, LOCALE_SNATIVELANGNAME);
}

namespace {

std::string utf16be_to_utf8(const FT_Byte* bytes, FT_UInt length) {
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return utf16_to_utf8(units);
}

// East Asian names through iconv. Such strings are stored in 16-bit units, a
// single-byte character with a zero high byte: the zeros are dropped.
std::string east_asian_to_utf8(const FT_Byte* bytes, FT_UInt length, const char* code_page) {
  ICpConverterRef conv;
  if (!get_cp_converter(code_page, "UTF-8", conv)) return {};
  std::string in(reinterpret_cast<const char*>(bytes), length);
  in.erase(std::remove(in.begin(), in.end(), '\0'), in.end());
  std::string out(in.size() * 4 + 2, '\0');
  const char* src = in.data();
  int64_t src_left = static_cast<int64_t>(in.size());
  char* dst = out.data();
  int64_t dst_left = static_cast<int64_t>(out.size());
  if (conv->convert(src, src_left, dst, dst_left) < 0) return {};
  out.resize(out.size() - static_cast<size_t>(dst_left));
  return out;
}

// The text of a Microsoft-platform name by its encoding id.
std::string decode_sfnt_name(const FT_SfntName& n) {
  switch (n.encoding_id) {
    // Symbol fonts (0) store UTF-16BE like Unicode ones; read as 8-bit text
    // their names would carry a NUL before every letter.
    case 0:
    case 1:
    case 10:
      return utf16be_to_utf8(n.string, n.string_len);
    case 2: return east_asian_to_utf8(n.string, n.string_len, "CP932");
    case 3: return east_asian_to_utf8(n.string, n.string_len, "CP936");
    case 4: return east_asian_to_utf8(n.string, n.string_len, "CP950");
    case 5: return east_asian_to_utf8(n.string, n.string_len, "EUC-KR");
    case 6: return east_asian_to_utf8(n.string, n.string_len, "JOHAB");
    default: return {};
  }
}

}  // namespace

TFace_MetaInfo::TFace_MetaInfo(TFontFile_MetaInfo* owner, FT_Face face)
    : owner(owner), index(static_cast<int32_t>(face->face_index & 0xFFFF)), style_flags(static_cast<uint32_t>(face->style_flags)) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.platform_id != TT_PLATFORM_MICROSOFT) continue;
    auto entry = std::make_unique<TFont_MetaInfo>();
    entry->owner = this;
    entry->name_id = n.name_id;
    entry->lcid = n.language_id;
    entry->value = decode_sfnt_name(n);
    names.push_back(std::move(entry));
  }
  if (names.empty()) {
    const std::string family = face->family_name ? face->family_name : "";
    for (int32_t id : {6, 2}) {
      auto entry = std::make_unique<TFont_MetaInfo>();
      entry->owner = this;
      entry->name_id = id;
      entry->lcid = 1033;
      entry->value = family;
      names.push_back(std::move(entry));
    }
  }
  glyph_map.parse_glyphs(face);
}

const std::string* TFace_MetaInfo::family_value(int32_t name_id, int32_t lcid) const {
  const std::string* value = nullptr;
  for (const auto& n : names) {
    if (n->name_id != name_id) continue;
    if (!value) {
      value = &n->value;
      if (lcid == 0) break;
    }
    if (lcid != 0 && n->lcid == lcid) return &n->value;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Family list

size_t TFontFamilyList::lower_bound(const std::string& key) const {
  return static_cast<size_t>(std::lower_bound(items_.begin(), items_.end(), key,
                                              [](const Item& item, const std::string& k) { return item.key < k; }) -
                             items_.begin());
}

bool TFontFamilyList::add(const std::string& family, const TFace_MetaInfo* face) {
  std::string key = utf8_lower(family);
  const size_t pos = lower_bound(key);
  if (pos < items_.size() && items_[pos].key == key) return false;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), Item{std::move(key), family, face});
  return true;
}

const TFace_MetaInfo* TFontFamilyList::find(std::string_view family, bool& found) const {
  const std::string key = utf8_lower(family);
  const size_t pos = lower_bound(key);
  found = pos < items_.size() && items_[pos].key == key;
  return found ? items_[pos].face : nullptr;
}

bool TFontFamilyList::contains(std::string_view family) const {
  bool found = false;
  find(family, found);
  return found;
}

// ---------------------------------------------------------------------------
// Font files

std::vector<uint8_t> TFontFile_MetaInfo::font_blob() const {
  std::lock_guard guard(Fblob_lock);
  if (FFont_blob.empty() && !Ffrom_memory && file_exists(Ffont_file))
    read_file_bytes(Ffont_file, FFont_blob, kFontBlobMaxFile);
  return FFont_blob;
}

TFace_MetaInfo* TFontFile_MetaInfo::add_face(FT_Face face) {
  auto entry = std::make_unique<TFace_MetaInfo>(this, face);
  if (entry->names.empty()) return nullptr;
  Ffaces.push_back(std::move(entry));
  return Ffaces.back().get();
}

bool TFontFile_MetaInfo::load_faces(FT_Library library, const std::function<FT_Error(FT_Long, FT_Face*)>& open_face) {
  FT_Face face = nullptr;
  if (open_face(0, &face) != 0) return false;
  const FT_Long count = face->num_faces;
  add_face(face);
  FT_Done_Face(face);
  for (FT_Long i = 1; i < count; ++i) {
    if (open_face(i, &face) != 0) continue;
    add_face(face);
    FT_Done_Face(face);
  }
  (void)library;
  return true;
}

bool TFontFile_MetaInfo::load(FT_Library library, const std::string& file_name) {
  if (!library || !file_exists(file_name)) return false;
  Ffont_file = file_name;
  return load_faces(library, [&](FT_Long i, FT_Face* face) { return FT_New_Face(library, file_name.c_str(), i, face); });
}

bool TFontFile_MetaInfo::load_data(FT_Library library, const std::string& name, const uint8_t* data, size_t size) {
  if (!library || !data || size == 0 || size > static_cast<size_t>(std::numeric_limits<FT_Long>::max())) return false;
  Ffont_file = name;
  if (!load_faces(library, [&](FT_Long i, FT_Face* face) {
        return FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), i, face);
      }))
    return false;
  Ffrom_memory = true;
  FFont_blob.assign(data, data + size);
  return true;
}

int32_t TFontFile_MetaInfo::build_cachelist(TFontFamilyList& list, int32_t name_id) const {
  int32_t added = 0;
  for (const auto& face : Ffaces)
    if (const std::string* v = face->family_value(name_id, 1033); v && list.add(*v, face.get())) ++added;
  return added;
}

// ---------------------------------------------------------------------------
// Catalogue

TFont_Cache::TFont_Cache() {
  if (FT_New_Library(shared_ft_memory(), &FT_lib) == 0) {
    FT_Add_Default_Modules(FT_lib);
    FT_Set_Default_Properties(FT_lib);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(FT_lib, &major, &minor, &patch);
    Fftlib_version_major = major;
    Fftlib_version_minor = minor;
    Fftlib_version_patch = patch;
  } else {
    FT_lib = nullptr;
  }
  const std::string base = xdg_base_folder(XdgBase::cache);
  if (!base.empty()) Fcache_path = base + "/Qel/font.cache";
}

TFont_Cache::~TFont_Cache() {
  FList.reset();
  if (FT_lib) FT_Done_Library(FT_lib);
  FEntries.clear();
}

std::string TFont_Cache::cache_path() const {
  std::shared_lock guard(FLock);
  return Fcache_path;
}
void TFont_Cache::set_cache_path(std::string value) {
  std::unique_lock guard(FLock);
  Fcache_path = std::move(value);
}
std::string TFont_Cache::default_family() const {
  std::shared_lock guard(FLock);
  return Fdefault_family;
}
void TFont_Cache::set_default_family(std::string value) {
  std::unique_lock guard(FLock);
  Fdefault_family = std::move(value);
}

int32_t TFont_Cache::find_locked(std::string_view file_name, bool& found) const {
  auto it = std::lower_bound(FEntries.begin(), FEntries.end(), file_name,
                             [](const auto& e, std::string_view n) { return std::string_view(e->font_file()) < n; });
  found = it != FEntries.end() && (*it)->font_file() == file_name;
  return static_cast<int32_t>(it - FEntries.begin());
}

bool TFont_Cache::find_FontFile(std::string_view file_name, int32_t& index) const {
  std::shared_lock guard(FLock);
  bool found = false;
  index = find_locked(file_name, found);
  return found;
}

bool TFont_Cache::insert_locked(std::unique_ptr<TFontFile_MetaInfo> entry) {
  bool found = false;
  const int32_t pos = find_locked(entry->font_file(), found);
  if (found) return false;
  if (FList) entry->build_cachelist(*FList, 1);
  FEntries.insert(FEntries.begin() + pos, std::move(entry));
  return true;
}

bool TFont_Cache::parse_new(std::unique_ptr<TFontFile_MetaInfo>& entry, const std::string& file_name,
                            const uint8_t* data, size_t size) {
  entry = std::make_unique<TFontFile_MetaInfo>();
  std::lock_guard ft(FFtLock);
  return data ? entry->load_data(FT_lib, file_name, data, size) : entry->load(FT_lib, file_name);
}

bool TFont_Cache::parse_font_file(const std::string& file_name, const TFontFile_MetaInfo*& font_data) {
  font_data = nullptr;
  int32_t index = 0;
  {
    std::shared_lock guard(FLock);
    bool found = false;
    index = find_locked(file_name, found);
    if (found) {
      font_data = FEntries[static_cast<size_t>(index)].get();
      return true;
    }
  }
  std::unique_ptr<TFontFile_MetaInfo> entry;
  if (!FT_lib || !parse_new(entry, file_name, nullptr, 0)) return false;
  std::unique_lock guard(FLock);
  bool found = false;
  index = find_locked(file_name, found);
  if (!found) insert_locked(std::move(entry));
  font_data = FEntries[static_cast<size_t>(index)].get();
  return true;
}

bool TFont_Cache::parse_font_file(const std::string& file_name) {
  {
    std::shared_lock guard(FLock);
    bool found = false;
    find_locked(file_name, found);
    if (found) return false;
  }
  std::unique_ptr<TFontFile_MetaInfo> entry;
  if (!FT_lib || !parse_new(entry, file_name, nullptr, 0)) return false;
  std::unique_lock guard(FLock);
  return insert_locked(std::move(entry));
}

bool TFont_Cache::parse_font_data(const std::string& name, const uint8_t* data, size_t size) {
  {
    std::shared_lock guard(FLock);
    bool found = false;
    find_locked(name, found);
    if (found) return false;
  }
  std::unique_ptr<TFontFile_MetaInfo> entry;
  if (!FT_lib || !parse_new(entry, name, data, size)) return false;
  std::unique_lock guard(FLock);
  if (!insert_locked(std::move(entry))) return false;
  ++FDataFont_Count;
  return true;
}

int32_t TFont_Cache::parse_folder(const std::string& folder) {
  if (!FT_lib) return 0;
  {
    std::unique_lock guard(FLock);
    if (std::find(FFolders.begin(), FFolders.end(), folder) == FFolders.end()) FFolders.push_back(folder);
  }
  std::vector<std::string> files;
  list_directory_ex(files, folder, "*", true);
  std::sort(files.begin(), files.end());
  static const std::string_view kExtensions[] = {"ttf", "ttc", "fnt", "otf", "pfa", "pfb", "pfm"};
  int32_t added = 0;
  for (const auto& file : files) {
    const std::string ext = ansi_lower(path_extract_ext(file, true));
    if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) == std::end(kExtensions)) continue;
    if (parse_font_file(file)) ++added;
  }
  return added;
}

int32_t TFont_Cache::build_cachelist(TFontFamilyList& list, int32_t name_id, int32_t def_lcid) const {
  std::shared_lock guard(FLock);
  int32_t added = 0;
  for (const auto& file : FEntries)
    for (const auto& face : file->faces())
      if (const std::string* v = face->family_value(name_id, def_lcid); v && list.add(*v, face.get())) ++added;
  return added;
}

int32_t TFont_Cache::build_cachelist_no_object(TFontFamilyList& list, int32_t name_id, int32_t def_lcid) const {
  std::shared_lock guard(FLock);
  int32_t added = 0;
  for (const auto& file : FEntries) {
    if (file->faces().empty()) continue;
    const std::string* v = file->faces().front()->family_value(name_id, def_lcid);
    if (v && !list.contains(*v) && list.add(*v, nullptr)) ++added;
  }
  return added;
}

void TFont_Cache::init_family_cache_locked() {
  if (FList) return;
  FList = std::make_unique<TFontFamilyList>();
  for (const auto& file : FEntries)
    for (const auto& face : file->faces())
      if (const std::string* v = face->family_value(1, 1033)) FList->add(*v, face.get());
}

void TFont_Cache::init_family_cache() {
  {
    std::shared_lock guard(FLock);
    if (FList) return;
  }
  std::unique_lock guard(FLock);
  init_family_cache_locked();
}

std::vector<std::string> TFont_Cache::families() {
  init_family_cache();
  std::shared_lock guard(FLock);
  std::vector<std::string> out;
  out.reserve(FList->count());
  for (size_t i = 0; i < FList->count(); ++i) out.push_back(FList->family(i));
  return out;
}

const TFace_MetaInfo* TFont_Cache::default_face_locked() {
  if (const TFace_MetaInfo* face = Fdefault_face.load()) return face;
  init_family_cache_locked();
  bool found = false;
  const TFace_MetaInfo* face = FList->find(Fdefault_family, found);
  if (!found) face = FList->count() ? FList->face(0) : nullptr;
  Fdefault_face.store(face);
  return face;
}

const TFace_MetaInfo* TFont_Cache::default_face() {
  if (const TFace_MetaInfo* face = Fdefault_face.load()) return face;
  std::unique_lock guard(FLock);
  return default_face_locked();
}

const TFace_MetaInfo* TFont_Cache::find_face_shared(uint32_t ucs4_code) const {
  const TFace_MetaInfo* alt = Falt_face.load();
  if (alt && alt->glyph_map.have_glyph(ucs4_code)) return alt;
  for (const auto& file : FEntries)
    for (const auto& face : file->faces())
      if (face->glyph_map.have_glyph(ucs4_code)) {
        Falt_face.store(face.get());
        return face.get();
      }
  return alt;
}

const TFace_MetaInfo* TFont_Cache::find_face(uint32_t ucs4_code) {
  std::shared_lock guard(FLock);
  return find_face_shared(ucs4_code);
}

namespace {

// The file name a font from memory is written under: the SHA-256 of its
// bytes, with the extension of the name it was given.
std::string memory_font_file_name(const std::string& name, const std::vector<uint8_t>& blob) {
  Tsha2 sha("sha256");
  const std::string digest = hex_encode(sha.hash(std::span<const uint8_t>(blob)));
  const size_t slash = name.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : ansi_lower(base.substr(dot));
  if (ext.size() > 8 || ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) ext.clear();
  return digest + ext;
}

// Writes the bytes through a temporary file renamed over path.
bool replace_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string suffix;
  random_name(suffix, 8);
  const std::string temp = path + "." + suffix + ".tmp";
  if (!write_bytes_to_file(temp, bytes)) {
    delete_file(&temp);
    return false;
  }
  if (move_file(temp, path) != 0) {
    delete_file(&temp);
    return false;
  }
  return true;
}

}  // namespace

bool TFont_Cache::find_family(std::string& font_path, int32_t& face_index, std::string_view family_name,
                              uint32_t ucs4_code, bool /*bold*/, bool /*italic*/) {
  init_family_cache();
  const TFace_MetaInfo* face = nullptr;
  bool listed = false;
  {
    std::shared_lock guard(FLock);
    face = FList->find(family_name, listed);
  }
  if (!listed) face = default_face();
  bool found = ucs4_code == 0 || (face && face->glyph_map.have_glyph(ucs4_code));
  if (!found) {
    std::shared_lock guard(FLock);
    if (const TFace_MetaInfo* alt = find_face_shared(ucs4_code)) {
      face = alt;
      found = true;
    }
  }
  if (!face) {
    font_path.clear();
    face_index = 0;
    return false;
  }
  face_index = face->index;
  const TFontFile_MetaInfo* file = face->owner;
  font_path = file->font_file();
  if (file->from_memory() && !file_exists(font_path)) {
    const std::vector<uint8_t> blob = file->font_blob();
    const std::string folder = path_extract_dir(cache_path());
    const std::string substitute = path_combine(folder, memory_font_file_name(font_path, blob));
    if (path_file_size(substitute) != blob.size() && force_directories(folder)) replace_file_bytes(substitute, blob);
    if (file_exists(substitute)) font_path = substitute;
  }
  return found;
}

std::vector<const TFontFile_MetaInfo*> TFont_Cache::files() const {
  std::shared_lock guard(FLock);
  std::vector<const TFontFile_MetaInfo*> out;
  out.reserve(FEntries.size());
  for (const auto& e : FEntries) out.push_back(e.get());
  return out;
}

std::vector<std::string> TFont_Cache::folders() const {
  std::shared_lock guard(FLock);
  return FFolders;
}

bool TFont_Cache::read_cache() {
  const std::string path = cache_path();
  if (path.empty() || !file_exists(path)) return false;
  std::vector<uint8_t> bytes;
  // The file is replaced by rename, so a reader never sees half of it; a
  // failure to read it may be passing (the file being replaced).
  bool read = false;
  for (int attempt = 0; attempt < 5 && !read; ++attempt) {
    read = read_file_bytes(path, bytes, kFontCacheMaxBody);
    if (!read && file_exists(path) && path_file_size(path) <= kFontCacheMaxBody && attempt < 4)
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    else if (!read)
      break;
  }
  if (read && read_stream(bytes)) return true;
  delete_file(&path);
  return false;
}

bool TFont_Cache::write_cache() {
  const std::string path = cache_path();
  if (path.empty() || !force_directories(path_extract_dir(path))) return false;
  std::vector<uint8_t> bytes;
  if (!write_stream(bytes)) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (replace_file_bytes(path, bytes)) return true;
    if (attempt < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  return false;
}

// ---------------------------------------------------------------------------
// The process-wide catalogue

std::vector<std::string> fontconfig_font_folders() {
  std::vector<std::string> out;
  FcConfig* config = FcInitLoadConfig();
  if (!config) return out;
  if (FcStrList* list = FcConfigGetFontDirs(config)) {
    while (FcChar8* dir = FcStrListNext(list)) {
      const std::string folder(reinterpret_cast<const char*>(dir));
      if (dir_exists(folder) && std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
    }
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return out;
}

TFont_Cache& font_cache() {
  static TFont_Cache cache;
  static std::once_flag started;
  std::call_once(started, [] {
    cache.read_cache();
    int32_t added = 0;
    for (const auto& folder : fontconfig_font_folders()) added += cache.parse_folder(folder);
    if (added > 0) cache.write_cache();
  });
  return cache;
}

}  // namespace qel

#include "text/ass_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/printf_wrap.h"
#include "os/path_types.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"

namespace qel {

// ---------------------------------------------------------------------------
// Library object

std::string ass_message_text(int level, const char* fmt, va_list args) {
  if (level == 6 || level == 7) return {};
  const char* prefix = level == 0 ? "ass fatal: " : (level == 1 ? "ass error: " : "ass message: ");
  return prefix + c_vsprintf(fmt, args);
}

namespace {

void message_callback(int level, const char* fmt, va_list args, void*) {
  // The text is formatted and dropped: libass reports font matching and
  // parsing details that help nobody using the program.
  (void)ass_message_text(level, fmt, args);
}

bool under_folder(const std::string& path, const std::vector<std::string>& folders) {
  for (const auto& f : folders)
    if (path_contains(f, path)) return true;
  return false;
}

// A text for an XML element of the fontconfig file.
std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Tass_lib::Tass_lib(TFont_Cache* catalogue) : Fcatalogue(catalogue) {}

Tass_lib::~Tass_lib() {
  if (Flib) ass_library_done(Flib);
}

TFont_Cache& Tass_lib::catalogue() { return Fcatalogue ? *Fcatalogue : font_cache(); }

bool Tass_lib::init() {
  std::lock_guard guard(FLock);
  if (Flib) return true;
  catalogue();  // the catalogue exists before any renderer asks for fonts
  Flib = ass_library_init();
  if (!Flib) return false;
  ass_set_message_cb(Flib, message_callback, nullptr);
  ass_set_extract_fonts(Flib, Fextract_embedded_fonts ? 1 : 0);
  return true;
}

bool Tass_lib::add_font(const std::string& aName, const uint8_t* aData, int64_t aSize) {
  std::lock_guard guard(FLock);
  if (!Flib || !aData || aSize <= 0 || aSize > INT32_MAX) return false;
  const bool held = std::any_of(Flib_fonts.begin(), Flib_fonts.end(), [&](const auto& f) {
    return f.second == aSize && ascii_equal_ci(f.first, aName);
  });
  if (!held) {
    ass_add_font(Flib, aName.c_str(), reinterpret_cast<const char*>(aData), static_cast<int>(aSize));
    Flib_fonts.emplace_back(aName, aSize);
    catalogue().parse_font_data(aName, aData, static_cast<size_t>(aSize));
  }
  FFonts_list.push_back(aName);
  return true;
}

bool Tass_lib::remove_fonts(std::vector<std::string>& aFonts) {
  std::lock_guard guard(FLock);
  bool still_used = false;
  for (size_t i = aFonts.size(); i-- > 0;) {
    auto it = std::find(FFonts_list.begin(), FFonts_list.end(), aFonts[i]);
    if (it != FFonts_list.end()) FFonts_list.erase(it);
    if (std::find(FFonts_list.begin(), FFonts_list.end(), aFonts[i]) != FFonts_list.end()) {
      aFonts.erase(aFonts.begin() + static_cast<std::ptrdiff_t>(i));
      still_used = true;
    }
  }
  return still_used;
}

void Tass_lib::clear_fonts() {
  std::lock_guard guard(FLock);
  FFonts_list.clear();
  Flib_fonts.clear();
  if (Flib) ass_clear_fonts(Flib);
}

std::vector<std::string> Tass_lib::fonts_list() {
  std::lock_guard guard(FLock);
  return FFonts_list;
}

void Tass_lib::Setstyles_override(const std::vector<std::string>* styles) {
  std::lock_guard guard(FLock);
  if (!Flib) return;
  if (!styles || styles->empty()) {
    ass_set_style_overrides(Flib, nullptr);
    return;
  }
  std::vector<char*> list;
  for (const auto& line : *styles)
    if (!line.empty()) list.push_back(const_cast<char*>(line.c_str()));  // libass copies them
  list.push_back(nullptr);
  ass_set_style_overrides(Flib, list.data());
}

std::string Tass_lib::fontconfig_file_locked() {
  if (!Fcatalogue) return {};
  const std::vector<std::string> folders = Fcatalogue->folders();
  if (!Ffontconfig_file.empty() && folders == Ffontconfig_folders && file_exists(Ffontconfig_file))
    return Ffontconfig_file;
  const std::string base = path_extract_dir(Fcatalogue->cache_path());
  if (base.empty() || !force_directories(base)) return {};
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const auto& folder : folders) xml += "  <dir>" + xml_text(folder) + "</dir>\n";
  xml += "  <cachedir>" + xml_text(base + "/fontconfig") + "</cachedir>\n</fontconfig>\n";
  const std::string path = base + "/fonts.conf";
  if (!write_bytes_to_file(path, xml.data(), xml.size())) return {};
  Ffontconfig_file = path;
  Ffontconfig_folders = folders;
  return path;
}

std::string Tass_lib::update_font_config(const std::string& default_font_path, const std::string& default_family) {
  TFont_Cache& fc = catalogue();
  if (!default_font_path.empty()) fc.parse_font_file(default_font_path);
  fc.set_default_family(default_family);
  std::lock_guard guard(FLock);
  if (!Flib) return {};
  const std::vector<std::string> folders = Fcatalogue ? fc.folders() : fontconfig_font_folders();
  for (const TFontFile_MetaInfo* file : fc.files()) {
    if (!file->from_memory() && under_folder(file->font_file(), folders)) continue;
    const bool held = std::any_of(Flib_fonts.begin(), Flib_fonts.end(),
                                  [&](const auto& f) { return f.first == file->font_file(); });
    if (held) continue;
    const std::vector<uint8_t> blob = file->font_blob();
    if (blob.empty()) continue;
    ass_add_font(Flib, file->font_file().c_str(), reinterpret_cast<const char*>(blob.data()),
                 static_cast<int>(blob.size()));
    Flib_fonts.emplace_back(file->font_file(), static_cast<int64_t>(blob.size()));
  }
  return fontconfig_file_locked();
}

Tass_lib& ass_lib() {
  static Tass_lib lib;
  static std::once_flag started;
  std::call_once(started, [] { lib.init(); });
  return lib;
}

// ---------------------------------------------------------------------------
// Renderer

Tass_renderer::Tass_renderer(Tass_lib* alib) : Flib(alib ? alib : &ass_lib()) {
  std::string path;
  int32_t index = 0;
  if (Flib->catalogue().find_family(path, index, kAssDefaultFamily, 0, false, false)) Fdefault_font_path = path;
  init();
}

Tass_renderer::~Tass_renderer() {
  if (Frenderer) ass_renderer_done(Frenderer);
}

bool Tass_renderer::init() {
  if (!Frenderer && Flib->Lib()) {
    Frenderer = ass_renderer_init(Flib->Lib());
    if (Frenderer) update_font_config();
  }
  return Frenderer != nullptr;
}

void Tass_renderer::update_font_config() {
  const std::string config = Flib->update_font_config(Fdefault_font_path, Fdefault_family);
  if (!Frenderer) return;
  const std::string& chosen = Ffontconfig_private.empty() ? config : Ffontconfig_private;
  // libass reads the library's fonts from memory here; add_font changes them under the lock.
  Flib->Lock();
  ass_set_fonts(Frenderer, Fdefault_font_path.empty() ? nullptr : Fdefault_font_path.c_str(), Fdefault_family.c_str(),
                Fuse_fontconfig ? ASS_FONTPROVIDER_FONTCONFIG : ASS_FONTPROVIDER_NONE,
                chosen.empty() ? nullptr : chosen.c_str(), 1);
  Flib->Unlock();
}

void Tass_renderer::configure() {
  if (!Frenderer) return;
  ass_set_frame_size(Frenderer, Fwidth, Fheight);
  ass_set_margins(Frenderer, Ftop_margin, Fbottom_margin, Fleft_margin, Fright_margin);
  ass_set_use_margins(Frenderer, Fuse_margin ? 1 : 0);
  ass_set_font_scale(Frenderer, Ffont_scale);
  ass_set_hinting(Frenderer, Fhinting);
  ass_set_line_spacing(Frenderer, Fline_spacing);
  // Pixels are display ratio / storage ratio wide.
  ass_set_pixel_aspect(Frenderer, Fdisplay_aspect_ratio / Fstorage_aspect_ratio);
  Fconfigured = true;
}

void Tass_renderer::set_ratio(double& field, double value) {
  if (field != value) Fconfigured = false;
  field = std::isnan(value) ? 1.0 : std::clamp(value, 0.05, 20.0);
}

void Tass_renderer::set_default_font_path(const std::string& v) {
  if (v == Fdefault_font_path) return;
  Fdefault_font_path = v;
  update_font_config();
}
void Tass_renderer::set_default_family(const std::string& v) {
  if (v == Fdefault_family) return;
  Fdefault_family = v;
  update_font_config();
}
void Tass_renderer::set_fontconfig_private(const std::string& v) {
  if (v == Ffontconfig_private) return;
  Ffontconfig_private = v;
  update_font_config();
}
void Tass_renderer::set_use_fontconfig(bool v) {
  if (v == Fuse_fontconfig) return;
  Fuse_fontconfig = v;
  update_font_config();
}

ASS_Image* Tass_renderer::render_frame(Tass_track& track, int64_t now_ms, int* detect_change) {
  if (!Frenderer || !track.track()) return nullptr;
  std::lock_guard guard(track.protect());
  track.prepare_render();
  if (!Fconfigured) configure();
  ASS_Event* shown = nullptr;
  ass_set_line_spacing(Frenderer, track.have_event(now_ms, shown) ? track.style_line_spacing(shown->Style)
                                                                   : Fline_spacing);
  return ass_render_frame(Frenderer, track.track(), now_ms, detect_change);
}

}  // namespace qel

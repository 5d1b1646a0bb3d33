// Tass_track: styles, code pages, events and their texts.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"
#include "text/ass_base.h"
#include "text/iconv_lib.h"

namespace qel {
namespace {

// libass frees every text of its records with free().
char* lib_strdup(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

void replace_text(char*& field, std::string_view s) {
  char* old = field;
  field = lib_strdup(s);
  std::free(old);
}

std::string number_text(double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

int32_t library_code(EAlignment value, int32_t outside) {
  return static_cast<size_t>(value) <= static_cast<size_t>(EAlignment::BOTTOM_RIGHT) ? alignment_libass_code(value)
                                                                                     : outside;
}

EAlignment alignment_of_code(int32_t code, EAlignment otherwise) {
  switch (code) {
    case 5: return EAlignment::TOP_LEFT;
    case 6: return EAlignment::TOP_CENTER;
    case 7: return EAlignment::TOP_RIGHT;
    case 9: return EAlignment::MIDDLE_LEFT;
    case 10: return EAlignment::MIDDLE_CENTER;
    case 11: return EAlignment::MIDDLE_RIGHT;
    case 1: return EAlignment::BOTTOM_LEFT;
    case 2: return EAlignment::BOTTOM_CENTER;
    case 3: return EAlignment::BOTTOM_RIGHT;
    default: return otherwise;
  }
}

// The shadow offset (x right, y down) of a direction for a shadow of size s;
// false for down-right, which is libass's own.
bool shadow_offset(int32_t code, double s, double& x, double& y) {
  switch (code) {
    case 1: x = -s, y = s; return true;
    case 2: x = 0, y = s; return true;
    case 5: x = -s, y = -s; return true;
    case 6: x = 0, y = -s; return true;
    case 7: x = s, y = -s; return true;
    case 9: x = -s, y = 0; return true;
    case 10: x = 0, y = 0; return true;
    case 11: x = s, y = 0; return true;
    default: return false;
  }
}

bool starts_with(std::string_view s, size_t at, std::string_view p) { return s.substr(at, p.size()) == p; }

bool tag_to_strip(std::string_view s, size_t at, bool ignore_colors) {
  if (at >= s.size()) return false;
  if (s[at] == 'r') return true;
  if (!ignore_colors) return false;
  if (starts_with(s, at, "c&H") || starts_with(s, at, "alpha&H") || starts_with(s, at, "fad")) return true;
  if (s[at] >= '1' && s[at] <= '4') return starts_with(s, at + 1, "c&H") || starts_with(s, at + 1, "a&H");
  return false;
}

}  // namespace

Tass_track::Tass_track(Tass_lib* alib, ASS_Track* atrack) : Flib(alib ? alib : &ass_lib()) {
  ftrack = atrack;
  if (!ftrack && Flib->Lib()) {
    ftrack = ass_new_track(Flib->Lib());
    // libass gives a new track a style of its own ("Default" in Arial); a
    // track starts without styles here, and gets its default style when the
    // first one is needed.
    if (ftrack) clear_styles();
  }
  if (ftrack) FOriginalText.resize(static_cast<size_t>(ftrack->n_events));
  for (int i = 0; ftrack && i < ftrack->n_events; ++i)
    FOriginalText[static_cast<size_t>(i)] = ftrack->events[i].Text ? ftrack->events[i].Text : "";
}

Tass_track::~Tass_track() {
  std::lock_guard guard(FProtect);
  if (!ftrack) return;
  clear_events();
  ass_free_track(ftrack);
}

// ---------------------------------------------------------------------------
// Styles

Tass_track::StyleExtra& Tass_track::extra(int index) {
  if (static_cast<size_t>(index) >= FStyleExtra.size()) FStyleExtra.resize(static_cast<size_t>(index) + 1);
  return FStyleExtra[static_cast<size_t>(index)];
}

int Tass_track::style_index(const ASS_Style* style) const {
  if (!ftrack || !style || ftrack->n_styles <= 0) return -1;
  if (style < ftrack->styles || style >= ftrack->styles + ftrack->n_styles) return -1;
  return static_cast<int>(style - ftrack->styles);
}

ASS_Style* Tass_track::new_style() {
  if (!ftrack) return nullptr;
  const int sid = ass_alloc_style(ftrack);
  ASS_Style& style = ftrack->styles[sid];
  style.Name = lib_strdup("");
  style.FontName = lib_strdup("");
  extra(sid) = StyleExtra{};
  FStyleExtra.resize(static_cast<size_t>(ftrack->n_styles));
  return &style;
}

void Tass_track::clear_styles() {
  if (!ftrack) return;
  for (int i = ftrack->n_styles - 1; i >= 0; --i) {
    --ftrack->n_styles;
    ass_free_style(ftrack, i);
  }
  FStyleExtra.clear();
  ftrack->default_style = 0;
}

ASS_Style* Tass_track::add_default_style() {
  if (!new_style()) return nullptr;
  const int index = ftrack->n_styles - 1;
  ASS_Style& s = ftrack->styles[index];
  replace_text(s.Name, index == 0 ? std::string("Default") : "StyleNumber" + std::to_string(index));
  replace_text(s.FontName, kAssDefaultFamily);
  s.treat_fontname_as_pattern = 1;
  static const double kScale[] = {1.0, 1.3, 1.4, 1.5};
  const double scale = Fsubtitle_autoscale >= 2 && Fsubtitle_autoscale <= 4 ? kScale[Fsubtitle_autoscale - 1] : 1.0;
  s.FontSize = ftrack->PlayResX / 25.0 * scale;
  s.PrimaryColour = 0xFFFFFF00;
  s.SecondaryColour = 0xFFFFFF00;
  s.OutlineColour = 0;
  s.BackColour = 0x80808080;
  s.BorderStyle = 1;
  s.Alignment = alignment_libass_code(EAlignment::BOTTOM_CENTER);
  extra(index).shadow_alignment = alignment_libass_code(EAlignment::BOTTOM_RIGHT);
  s.Outline = 3.0;
  s.MarginL = 10;
  s.MarginR = 10;
  s.MarginV = 20;
  s.ScaleX = 1.0;
  s.ScaleY = 1.0;
  s.Encoding = 1;
  ass_process_force_style(ftrack);
  return &ftrack->styles[index];
}

int Tass_track::find_style(std::string_view name) const {
  for (int i = 0; ftrack && i < ftrack->n_styles; ++i)
    if (ftrack->styles[i].Name && name == ftrack->styles[i].Name) return i;
  return -1;
}

void Tass_track::SetDefaultByStyle(std::string_view name) {
  for (int i = 0; ftrack && i < ftrack->n_styles; ++i)
    if (ftrack->styles[i].Name && ascii_equal_ci(name, ftrack->styles[i].Name)) {
      ftrack->default_style = i;
      return;
    }
}

void Tass_track::ensure_style() {
  if (ftrack && ftrack->n_styles == 0) add_default_style();
}

ASS_Style* Tass_track::GetDefaultStyle() {
  if (!ftrack) return nullptr;
  ensure_style();
  if (ftrack->default_style < 0 || ftrack->default_style >= ftrack->n_styles) return nullptr;
  return &ftrack->styles[ftrack->default_style];
}

std::string Tass_track::GetCodePage(const ASS_Style* style) {
  const int index = style_index(style);
  if (index < 0) return {};
  const std::string& cp = extra(index).code_page;
  return cp == "UnspecifiedCodepage" ? std::string() : cp;
}

void Tass_track::SetCodePage(const ASS_Style* style, const std::string& code_page) {
  const int index = style_index(style);
  if (index >= 0) extra(index).code_page = code_page;
}

int32_t Tass_track::shadow_alignment(int style_index) const {
  return style_index >= 0 && static_cast<size_t>(style_index) < FStyleExtra.size()
             ? FStyleExtra[static_cast<size_t>(style_index)].shadow_alignment
             : 3;
}

double Tass_track::style_line_spacing(int style_index) const {
  return style_index >= 0 && static_cast<size_t>(style_index) < FStyleExtra.size()
             ? FStyleExtra[static_cast<size_t>(style_index)].line_spacing
             : 0;
}

void Tass_track::fill_style(ASS_Style& s, int index, const TTypeSettingEntry& e, bool is_new, bool& changed) {
  if (is_new) replace_text(s.Name, e.AssStyleName());
  const std::string& font_name = e.Font()->name();
  if (!s.FontName || font_name != s.FontName) {
    replace_text(s.FontName, font_name);
    changed = true;
  }
  if (is_new) changed = true;
  const TFontStyles fs = e.Font()->style();
  StyleExtra& x = extra(index);
  const int32_t align = library_code(e.Align(), 2);
  const int32_t shadow_align = library_code(e.ShadowAlign(), 3);
  // Styles come from user files: values libass cannot draw are bounded.
  const double font_size = ass_bounded(e.Font()->size(), kAssMaxFontSize);
  const double scale_x = ass_bounded(e.ScaleX() / 100, kAssMaxScale);
  const double scale_y = ass_bounded(e.ScaleY() / 100, kAssMaxScale);
  const double outline = ass_bounded(e.OutlineSize(), kAssMaxBorder);
  const double shadow = ass_bounded(e.ShadowOffset(), kAssMaxBorder);
  const bool same =
      s.FontSize == font_size && s.PrimaryColour == e.TextColor().to_libass_color() &&
      s.SecondaryColour == e.SecondaryColor().to_libass_color() &&
      s.OutlineColour == e.OutlineColor().to_libass_color() && s.BackColour == e.ShadowColor().to_libass_color() &&
      s.Bold == (fs.has(fsBold) ? 1 : 0) && s.Italic == (fs.has(fsItalic) ? 1 : 0) &&
      s.Underline == (fs.has(fsUnderline) ? 1 : 0) && s.StrikeOut == (fs.has(fsStrikeOut) ? 1 : 0) &&
      std::fabs(s.ScaleX - scale_x) < 0.0001 && std::fabs(s.ScaleY - scale_y) < 0.0001 &&
      s.Spacing == e.CharSpacing() && s.Angle == e.Angle() && s.BorderStyle == e.ass_border() &&
      s.Outline == outline && s.Shadow == shadow &&
      alignment_of_code(s.Alignment, EAlignment::BOTTOM_CENTER) == alignment_of_code(align, EAlignment::BOTTOM_CENTER) &&
      alignment_of_code(x.shadow_alignment, EAlignment::BOTTOM_RIGHT) ==
          alignment_of_code(shadow_align, EAlignment::BOTTOM_RIGHT) &&
      s.Blur == e.Blur() && s.MarginL == e.LeftMargin() && s.MarginR == e.RightMargin() &&
      s.MarginV == e.VertMargin() && x.line_spacing == e.LineSpacing();
  if (same) return;
  s.FontSize = font_size;
  s.PrimaryColour = e.TextColor().to_libass_color();
  s.SecondaryColour = e.SecondaryColor().to_libass_color();
  s.OutlineColour = e.OutlineColor().to_libass_color();
  s.BackColour = e.ShadowColor().to_libass_color();
  s.Bold = fs.has(fsBold) ? 1 : 0;
  s.Italic = fs.has(fsItalic) ? 1 : 0;
  s.Underline = fs.has(fsUnderline) ? 1 : 0;
  s.StrikeOut = fs.has(fsStrikeOut) ? 1 : 0;
  s.ScaleX = scale_x;
  s.ScaleY = scale_y;
  s.Spacing = e.CharSpacing();
  s.Angle = e.Angle();
  s.BorderStyle = e.ass_border();
  s.Outline = outline;
  s.Shadow = shadow;
  s.Alignment = align;
  x.shadow_alignment = shadow_align;
  s.Blur = e.Blur();
  s.MarginL = e.LeftMargin();
  s.MarginR = e.RightMargin();
  s.MarginV = e.VertMargin();
  x.line_spacing = e.LineSpacing();
  changed = true;
}

bool Tass_track::get_from_typesetting(const TTypeSettingEntry* entry) {
  if (!entry || !ftrack) return false;
  int index = -1;
  bool created = false;
  if (entry->Default_style() && ftrack->default_style >= 0 && ftrack->default_style < ftrack->n_styles)
    index = ftrack->default_style;
  else
    index = find_style(entry->AssStyleName());
  if (index < 0) {
    if (!new_style()) return false;
    index = ftrack->n_styles - 1;
    created = true;
  }
  bool code_page_changed = false;
  if (entry->CharsetName() != GetCodePage(&ftrack->styles[index])) {
    SetCodePage(&ftrack->styles[index], entry->CharsetName());
    code_page_changed = true;
  }
  bool changed = false;
  fill_style(ftrack->styles[index], index, *entry, created, changed);
  if (changed || code_page_changed)
    for (int i = 0; i < ftrack->n_events; ++i) {
      ASS_Event& ev = ftrack->events[i];
      if (ev.Style != index) continue;
      // Positions libass kept for the event's old look (libass frees it with free()).
      std::free(ev.render_priv);
      ev.render_priv = nullptr;
      // The shadow direction is part of the text; the code page converts it.
      convert_event_text(i);
    }
  return created;
}

int32_t Tass_track::get_from_typesettings(TTypeSettingList* list) {
  int32_t created = 0;
  if (!list) return 0;
  for (int i = 0; i < list->Count(); ++i)
    if (get_from_typesetting(list->GetSettings(i))) ++created;
  return created;
}

void Tass_track::put_to_typesetting(int style_index, TTypeSettingEntry& e) {
  if (!ftrack || style_index < 0 || style_index >= ftrack->n_styles) return;
  const ASS_Style& s = ftrack->styles[style_index];
  e.SetAssStyleName(s.Name ? s.Name : "");
  e.Font()->Setname(s.FontName ? s.FontName : "");
  e.Font()->Setsize(s.FontSize);
  TBGRA c;
  c.from_ass_color(s.PrimaryColour);
  e.SetTextColor(c);
  c.from_ass_color(s.SecondaryColour);
  e.SetSecondaryColor(c);
  c.from_ass_color(s.OutlineColour);
  e.SetOutlineColor(c);
  c.from_ass_color(s.BackColour);
  e.SetShadowColor(c);
  TFontStyles fs;
  if (s.Bold) fs.add(fsBold);
  if (s.Italic) fs.add(fsItalic);
  if (s.Underline) fs.add(fsUnderline);
  if (s.StrikeOut) fs.add(fsStrikeOut);
  e.Font()->Setstyle(fs);
  e.SetScaleX(s.ScaleX * 100);
  e.SetScaleY(s.ScaleY * 100);
  e.SetCharSpacing(s.Spacing);
  e.SetAngle(s.Angle);
  e.Setass_border(s.BorderStyle);
  e.SetOutlineSize(s.Outline);
  e.SetShadowOffset(s.Shadow);
  e.SetAlign(alignment_of_code(s.Alignment, EAlignment::BOTTOM_CENTER));
  e.SetShadowAlign(alignment_of_code(shadow_alignment(style_index), EAlignment::BOTTOM_RIGHT));
  e.SetBlur(s.Blur);
  e.SetLeftMargin(static_cast<int16_t>(s.MarginL));
  e.SetRightMargin(static_cast<int16_t>(s.MarginR));
  e.SetVertMargin(static_cast<int16_t>(s.MarginV));
  e.SetLineSpacing(style_line_spacing(style_index));
}

int32_t Tass_track::put_to_typesettings(TTypeSettingList* list) {
  if (!ftrack) return 0;
  if (list) {
    list->Clear();
    for (int i = 0; i < ftrack->n_styles; ++i) {
      TTypeSettingEntry* existing = nullptr;
      if (list->FindByAss(ftrack->styles[i].Name ? ftrack->styles[i].Name : "", existing)) continue;
      TTypeSettingEntry* entry = list->Add();
      put_to_typesetting(i, *entry);
      if (i == ftrack->default_style) list->set_default_style(entry);
    }
  }
  return ftrack->n_styles;
}

// ---------------------------------------------------------------------------
// Events

namespace {
constexpr const char* kEventFormat = "Format: Layer, Start, End, Style, Text";
}

void Tass_track::prepare_menu() {
  if (!ftrack || ftrack->track_type != ASS_Track::TRACK_TYPE_UNKNOWN) return;
  process_extradata(nullptr, 0);
  replace_text(ftrack->event_format, kEventFormat);
  ftrack->track_type = ASS_Track::TRACK_TYPE_SSA;
}

void Tass_track::prepare_srt(const std::string& cp_name) {
  if (!ftrack) return;
  process_extradata(nullptr, 0);
  replace_text(ftrack->event_format, kEventFormat);
  ftrack->PlayResX = 1024;
  ftrack->Timer = 100.0;
  if (ftrack->n_styles == 0) add_default_style();
  ICpConverterRef conv;
  if (cp_name != "UTF-8" && get_cp_converter(cp_name, "UTF-8", conv)) {
    const int32_t discard = 63;
    conv->control(ICONV_SET_DISCARD_ILSEQ, &discard);
  }
}

void Tass_track::process_extradata(const char* data, int size) {
  if (!ftrack) return;
  std::lock_guard guard(FProtect);
  std::string copy(data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string());
  ass_process_codec_private(ftrack, copy.data(), static_cast<int>(copy.size()));
}

void Tass_track::events_added(int first_new) {
  FOriginalText.resize(static_cast<size_t>(ftrack->n_events));
  for (int i = first_new; i < ftrack->n_events; ++i) {
    FOriginalText[static_cast<size_t>(i)] = ftrack->events[i].Text ? ftrack->events[i].Text : "";
    convert_event_text(i);
  }
}

bool Tass_track::process_chunk(const char* data, int64_t start_ms, int64_t duration_ms) {
  if (!data || !*data || !ftrack) return true;
  std::lock_guard guard(FProtect);
  ensure_style();
  const int before = ftrack->n_events;
  std::string copy(data);
  ass_process_chunk(ftrack, copy.data(), static_cast<int>(copy.size()), start_ms, duration_ms);
  events_added(before);
  return ftrack->n_events > before;
}

void Tass_track::process_text(std::string_view text, int64_t timestamp_ms, int64_t duration_ms, int used_style) {
  if (!ftrack) return;
  std::lock_guard guard(FProtect);
  ensure_style();
  if (used_style < 0 || used_style >= ftrack->n_styles) used_style = ftrack->default_style;
  const int eid = ass_alloc_event(ftrack);
  ASS_Event& ev = ftrack->events[eid];
  ev.Start = timestamp_ms;
  ev.Duration = duration_ms;
  ev.Style = used_style;
  ev.ReadOrder = eid;
  std::string original;
  original.reserve(text.size() + 128);
  if (Falignment != 0) original += "{\\an" + std::to_string(Falignment) + "}";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      const char pair = c == '\n' ? '\r' : '\n';
      if (i + 1 < text.size() && text[i + 1] == pair) ++i;
      original += "\\N";
    } else {
      original += c;
    }
  }
  while (original.size() > 2 && original.ends_with("\\N")) original.resize(original.size() - 2);
  FOriginalText.resize(static_cast<size_t>(ftrack->n_events));
  FOriginalText[static_cast<size_t>(eid)] = std::move(original);
  convert_event_text(eid);
  if (last_event_is_duplicate()) drop_last_event();
}

std::string Tass_track::strip_overrides(std::string data, bool ignore_colors) {
  for (;;) {
    bool stripped = false;
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size();) {
      if (data[i] == '{' && i + 1 < data.size() && data[i + 1] == '}') {
        i += 2;
        stripped = true;
      } else if (data[i] == '{' && i + 1 < data.size() && data[i + 1] == '\\' && tag_to_strip(data, i + 2, ignore_colors)) {
        out += '{';
        i += 2;
        while (i < data.size() && data[i] != '}' && data[i] != '\\') ++i;
        stripped = true;
      } else {
        out += data[i++];
      }
    }
    if (!stripped) return data;
    data = std::move(out);
  }
}

void Tass_track::internal_process_data(std::string aData) {
  if (aData.empty() || !ftrack) return;
  if (ftrack->event_format) {
    size_t commas = 0;
    for (const char* p = ftrack->event_format; *p; ++p) commas += *p == ',';
    size_t pos = 0;
    for (size_t k = 0; k < commas && pos != std::string::npos; ++k) {
      pos = aData.find(',', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos != std::string::npos) {
      std::string_view rest = std::string_view(aData).substr(pos);
      while (rest.starts_with("\r\n")) rest.remove_prefix(2);
      if (rest.empty()) return;
    }
  }
  std::lock_guard guard(FProtect);
  try {
    ensure_style();
    aData = strip_overrides(std::move(aData), FIgnoreColorsOverrides);
    if (!ftrack->events && aData.find("Dialogue") != std::string::npos) {
      char header[] = "[Events]";
      ass_process_data(ftrack, header, 8);
    }
    const int before = ftrack->n_events;
    ass_process_data(ftrack, aData.data(), static_cast<int>(aData.size()));
    events_added(before);
  } catch (...) {
    // Drop the events the library's way, so its capacity and array agree.
    ass_flush_events(ftrack);
    FOriginalText.clear();
  }
  if (last_event_is_duplicate()) drop_last_event();
}

bool Tass_track::last_event_is_duplicate() const {
  const int n = ftrack ? ftrack->n_events : 0;
  if (n < 2) return false;
  const ASS_Event& last = ftrack->events[n - 1];
  for (int i = 0; i < n - 1; ++i) {
    const ASS_Event& e = ftrack->events[i];
    if (std::llabs(e.Start - last.Start) <= 200 && std::llabs(e.Duration - last.Duration) <= 200 &&
        e.Style == last.Style && e.Layer == last.Layer && e.Text && last.Text && std::strcmp(e.Text, last.Text) == 0)
      return true;
  }
  return false;
}

void Tass_track::drop_last_event() {
  const int last = ftrack->n_events - 1;
  ass_free_event(ftrack, last);
  --ftrack->n_events;
  FOriginalText.resize(static_cast<size_t>(ftrack->n_events));
}

int32_t Tass_track::clear_events() {
  if (!ftrack) return 0;
  std::lock_guard guard(FProtect);
  const int32_t count = ftrack->n_events;
  for (int i = ftrack->n_events - 1; i >= 0; --i) {
    --ftrack->n_events;
    ass_free_event(ftrack, i);
  }
  FOriginalText.clear();
  return count;
}

void Tass_track::prepare_render() {
  ensure_style();
  if (ftrack->default_style < 0 || ftrack->default_style >= ftrack->n_styles) ftrack->default_style = 0;
  for (int i = 0; i < ftrack->n_events; ++i)
    if (ftrack->events[i].Style < 0 || ftrack->events[i].Style >= ftrack->n_styles)
      ftrack->events[i].Style = ftrack->default_style;
}

bool Tass_track::have_event(int64_t time_msec, ASS_Event*& evt) {
  evt = nullptr;
  if (!ftrack) return false;
  std::lock_guard guard(FProtect);
  for (int i = 0; i < ftrack->n_events; ++i) {
    ASS_Event& e = ftrack->events[i];
    if (e.Start <= time_msec && time_msec <= e.Start + e.Duration) {
      evt = &e;
      return true;
    }
  }
  return false;
}

void Tass_track::SetPlayResolution(int32_t width, int32_t height, bool aForce) {
  if (!ftrack) return;
  if (!aForce && static_cast<int64_t>(ftrack->PlayResX) * ftrack->PlayResY != 0) return;
  std::lock_guard guard(FProtect);
  ftrack->PlayResX = width;
  ftrack->PlayResY = height;
}

std::string Tass_track::original_text(int event_index) const {
  std::lock_guard guard(FProtect);
  return event_index >= 0 && static_cast<size_t>(event_index) < FOriginalText.size()
             ? FOriginalText[static_cast<size_t>(event_index)]
             : std::string();
}

void Tass_track::convert_event_text(int event_index) {
  if (!ftrack || event_index < 0 || event_index >= ftrack->n_events) return;
  ASS_Event& ev = ftrack->events[event_index];
  if (static_cast<size_t>(event_index) >= FOriginalText.size()) FOriginalText.resize(static_cast<size_t>(event_index) + 1);
  const std::string& original = FOriginalText[static_cast<size_t>(event_index)];
  const bool own_style = ev.Style >= 0 && ev.Style < ftrack->n_styles;
  const std::string cp = own_style ? GetCodePage(&ftrack->styles[ev.Style]) : std::string();
  std::string text;
  bool converted = false;
  if (!cp.empty() && cp != "UTF-8") {
    ICpConverterRef conv;
    if (get_cp_converter(cp, "UTF-8", conv)) {
      std::string out(original.size() * 4 + 2, '\0');
      const char* src = original.data();
      int64_t src_left = static_cast<int64_t>(original.size());
      char* dst = out.data();
      int64_t dst_left = static_cast<int64_t>(out.size());
      if (conv->convert(src, src_left, dst, dst_left) >= 0) {
        const char* none = nullptr;
        int64_t zero = 0;
        conv->convert(none, zero, dst, dst_left);  // back to the initial shift state
        out.resize(out.size() - static_cast<size_t>(dst_left));
        out.resize(std::strlen(out.c_str()));
        text = std::move(out);
        converted = true;
      }
    }
  }
  if (!converted) {
    text = original;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  }
  double x = 0, y = 0;
  if (own_style && shadow_offset(shadow_alignment(ev.Style), ftrack->styles[ev.Style].Shadow, x, y))
    text = "{\\xshad" + number_text(x) + "\\yshad" + number_text(y) + "}" + text;
  if (!ev.Text || text != ev.Text) replace_text(ev.Text, text);
}

}  // namespace qel

namespace qel {

std::string ass_escape_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsRenderedAt(const ASS_Event& event, double t) {
  return event.Start / 1000.0 <= t && t < (event.Start + event.Duration) / 1000.0;
}

}  // namespace qel

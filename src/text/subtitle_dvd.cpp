#include "text/subtitle_dvd.h"

#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"

namespace qel {

namespace {

// A claimed entry keeps a new colour when every channel is at most this far.
constexpr int kPushThreshold = 16;

}  // namespace

TDVDSub_Palette::TDVDSub_Palette(std::string aname) : Fname(std::move(aname)) { Load_default(); }

void TDVDSub_Palette::Load_default() {
  for (size_t i = 0; i < 16; ++i) FPalette[i] = TBGRA::from_color32(kDefaultSubtitlePalette[i]);
}

void TDVDSub_Palette::stuff_default() {
  for (size_t i = 0; i < 16; ++i)
    if (!Fuse_map[i]) FPalette[i] = TBGRA::from_color32(kDefaultSubtitlePalette[i]);
}

void TDVDSub_Palette::clear() {
  FPalette.fill(TBGRA{});
  Fuse_map.fill(false);
}

void TDVDSub_Palette::Assign(const ISubtitlePalette* Src) {
  clear();
  const auto* source = dynamic_cast<const TDVDSub_Palette*>(Src);
  if (source == nullptr) return;
  Fcolor_limit = source->Fcolor_limit;
  Fuse_map = source->Fuse_map;
  FPalette = source->FPalette;
}

void TDVDSub_Palette::Setcolor(int32_t index, const TBGRA& Value) {
  if (index < 0 || index > 15)
    throw EArgumentOutOfRangeException(Format("Color index %d out of range [0..15]", {index}));
  FPalette[static_cast<size_t>(index)] = Value;
}

int32_t TDVDSub_Palette::color_used() const {
  int32_t used = 0;
  for (const bool u : Fuse_map) used += u ? 1 : 0;
  return used;
}

int32_t TDVDSub_Palette::getcolor_index(uint32_t Color) const {
  const TBGRA color = TBGRA::from_color32(Color);
  for (size_t i = 0; i < 16; ++i)
    if (Fuse_map[i] && FPalette[i].same_BGR(color)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TDVDSub_Palette::getnearest_color_index(uint32_t Color) const {
  const TBGRA color = TBGRA::from_color32(Color);
  int32_t best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t distance = FPalette[i].BGR_distance(color);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

int32_t TDVDSub_Palette::best_color_in_palette(const TBGRA& Color, TBGRA& diff) const {
  int32_t best = 0;
  uint32_t best_sum = UINT32_MAX;
  for (size_t i = 0; i < 16; ++i) {
    const TBGRA d = FPalette[i].absolute_difference(Color);
    const uint32_t sum = uint32_t{d.B} * d.B + uint32_t{d.G} * d.G + uint32_t{d.R} * d.R;
    if (sum < best_sum) {
      best_sum = sum;
      best = static_cast<int32_t>(i);
      diff = d;
    }
  }
  return best;
}

uint8_t TDVDSub_Palette::push(const TBGRA& BGRA) {
  const int32_t same = getcolor_index(BGRA.Color32());
  if (same >= 0) return static_cast<uint8_t>(same);
  TBGRA diff;
  const int32_t best = best_color_in_palette(BGRA, diff);
  auto claim = [&](size_t index) {
    Fuse_map[index] = true;
    FPalette[index] = BGRA;
    return static_cast<uint8_t>(index);
  };
  if (!Fuse_map[static_cast<size_t>(best)]) return claim(static_cast<size_t>(best));
  if (diff.B > kPushThreshold || diff.G > kPushThreshold || diff.R > kPushThreshold) {
    for (size_t i = 0; i < 16; ++i)
      if (!Fuse_map[i]) return claim(i);
  }
  return static_cast<uint8_t>(best);
}

uint8_t TDVDSub_Palette::push_rgba(uint32_t color32) {
  TBGRA color = TBGRA::from_color32(color32);
  color.SwapRB();
  return push(color);
}

int32_t TDVDSub_Palette::load_BGRA(const TBGRA (&D)[16], bool /*clear*/, bool allow_dup) {
  int32_t count = 0;
  for (const TBGRA& color : D) {
    const bool duplicate = !allow_dup && getcolor_index(color.Color32()) >= 0;
    FPalette[static_cast<size_t>(count)] = color;
    if (!duplicate) ++count;
  }
  return count;
}

int32_t TDVDSub_Palette::load_RGBA(TBGRA (&D)[16], bool clear, bool allow_dup) {
  int32_t count = clear ? 0 : color_used();
  for (int32_t source = count; source < 16; ++source) {
    TBGRA& color = D[source];
    color.SwapRB();
    const bool duplicate = !allow_dup && getcolor_index(color.Color32()) >= 0;
    FPalette[static_cast<size_t>(count)] = color;
    if (!duplicate) ++count;
  }
  return count;
}

int32_t TDVDSub_Palette::load_ZYCrCb(const uint8_t (&D)[64], bool /*clear*/, bool /*allow_dup*/) {
  for (size_t i = 0; i < 16; ++i) {
    TBGRA color;
    color.YUV_TO_RGB_CCIR_BT601(D[4 * i + 1], D[4 * i + 3], D[4 * i + 2], 0);
    FPalette[i] = color;
  }
  return 16;
}

void TDVDSub_Palette::save_ZYCrCb(uint8_t (&Dest)[64]) const {
  for (size_t i = 0; i < 16; ++i) {
    uint8_t y = 0, cb = 0, cr = 0;
    FPalette[i].GetYUV(y, cb, cr, false);
    Dest[4 * i] = 0;
    Dest[4 * i + 1] = y;
    Dest[4 * i + 2] = cr;
    Dest[4 * i + 3] = cb;
  }
}

std::string TDVDSub_Palette::as_string() const {
  std::string text = "palette: ";
  for (size_t i = 0; i < 16; ++i) {
    if (i > 0) text += ", ";
    text += FPalette[i].hex_rgb();
  }
  return text;
}

void TDVDSub_Palette::set_as_string(const std::string& Value) {
  // Shorter than "palette: " and 16 colours of six digits with separators.
  if (Value.size() < 112) return;
  clear();
  size_t start = Value.find(':');
  if (start == std::string::npos) start = Value.find('=');
  if (start == std::string::npos) start = 0;
  const char* p = Value.data() + start;
  const char* end = Value.data() + Value.size();
  for (size_t i = 0; i < 16; ++i) {
    uint32_t value = 0;
    if (!subidx_read_hex(p, end, value)) break;
    FPalette[i] = TBGRA::from_color32(value);
  }
}

std::string TDVDSub_Palette::build_description(bool html) const {
  if (!html) {
    std::string text = Format("Number of colors used: %d.", {color_used()});
    for (size_t i = 0; i < 16; ++i)
      if (Fuse_map[i]) text += " " + FPalette[i].to_html();
    return text;
  }
  std::string style =
      ".row {\r\n  display : flex;\r\n  align-items : center;\r\n  margin-bottom: 15px;\r\n}\r\n"
      ".box {\r\n  height: 20px;\r\n  width: 20px;\r\n  border: 1px solid black;\r\n  margin-right : 5px;\r\n}\r\n";
  std::string body = Format("<p>Number of colors used: %d</p>", {color_used()});
  for (int32_t i = 0; i < 16; ++i) {
    if (!Fuse_map[static_cast<size_t>(i)]) continue;
    const std::string color = FPalette[static_cast<size_t>(i)].to_html();
    style += Format(".palcol%d {\r\nbackground-color: %s;\r\n}\r\n", {i, color});
    body += Format("<div class=\"row\">\r\n<div class='box palcol%d'></div>\r\n<span> #%d = %s</span>\r\n</div>",
                   {i, i + 1, color});
  }
  return "<head><style>" + style + "</style></head><body>" + body + "</body>";
}

}  // namespace qel

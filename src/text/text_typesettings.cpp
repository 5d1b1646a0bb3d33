#include "text/text_typesettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/core_interfaces.h"
#include "core/rtl_exceptions.h"
#include "core/rtl_format.h"
#include "core/utils_text.h"
#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr std::array<std::string_view, 9> kAlignmentNames = {
    "TOP_LEFT", "TOP_CENTER", "TOP_RIGHT", "MIDDLE_LEFT", "MIDDLE_CENTER",
    "MIDDLE_RIGHT", "BOTTOM_LEFT", "BOTTOM_CENTER", "BOTTOM_RIGHT"};
constexpr std::array<std::string_view, 4> kWrapStyleNames = {"SMART DISTRIBUTION", "END OF LINE WORD WRAPPING",
                                                             "NO WORD WRAPPING", "BOTTOM LINE WIDER"};
constexpr std::array<int32_t, 9> kNumpad = {7, 8, 9, 4, 5, 6, 1, 2, 3};
constexpr std::array<int32_t, 9> kLibassCode = {5, 6, 7, 9, 10, 11, 1, 2, 3};

// Nearest integer, halves to the even neighbour (the default rounding mode).
double round_even(double v) { return std::nearbyint(v); }

template <class T>
T round_to(double v) {
  const double r = round_even(v);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (!(r >= lo)) return std::numeric_limits<T>::min();
  if (r > hi) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

[[noreturn]] void assign_error(const TObject& source, const TObject& dest) {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + dest.ClassName());
}

}  // namespace

std::string alignment_name(EAlignment value) {
  const auto i = static_cast<size_t>(value);
  return std::string(i < kAlignmentNames.size() ? kAlignmentNames[i] : kAlignmentNames[0]);
}

EAlignment alignment_from_name(std::string_view text) {
  for (size_t i = 0; i < kAlignmentNames.size(); ++i)
    if (ascii_equal_ci(text, kAlignmentNames[i])) return static_cast<EAlignment>(i);
  return EAlignment::TOP_LEFT;
}

std::string wrap_style_name(E_Wrap_Style value) {
  const auto i = static_cast<size_t>(value);
  return std::string(i < kWrapStyleNames.size() ? kWrapStyleNames[i] : kWrapStyleNames[0]);
}

E_Wrap_Style wrap_style_from_name(std::string_view text) {
  for (size_t i = 0; i < kWrapStyleNames.size(); ++i)
    if (ascii_equal_ci(text, kWrapStyleNames[i])) return static_cast<E_Wrap_Style>(i);
  return E_Wrap_Style::WS_SMART_EVEN;
}

int32_t alignment_ass_numpad(EAlignment value) {
  const auto i = static_cast<size_t>(value);
  return i < kNumpad.size() ? kNumpad[i] : kNumpad[0];
}

int32_t alignment_libass_code(EAlignment value) {
  const auto i = static_cast<size_t>(value);
  return i < kLibassCode.size() ? kLibassCode[i] : kLibassCode[0];
}

const std::array<Tass_encoding_item, 19> ass_encodings = {{
    {0, "CP1252", "Windows ANSI"},
    {1, "DEFAULT", "Default"},
    {2, "CP42", "Symbol"},
    {77, "MAC", "Mac"},
    {128, "CP932", "ANSI/OEM Japanese; Japanese (Shift-JIS)"},
    {129, "CP949", "ANSI/OEM Korean (Unified Hangul Code)"},
    {130, "CP1361", "Korean (Johab)"},
    {134, "CP936", "ANSI/OEM Simplified Chinese (PRC, Singapore); Chinese Simplified (GB2312)"},
    {136, "CP950", "ANSI/OEM Traditional Chinese (Taiwan; Hong Kong SAR, PRC); Chinese Traditional (Big5)"},
    {161, "CP1253", "ANSI Greek; Greek (Windows)"},
    {162, "CP1254", "ANSI Turkish; Turkish (Windows)"},
    {163, "CP1258", "ANSI/OEM Vietnamese; Vietnamese (Windows)"},
    {177, "CP1255", "ANSI Hebrew; Hebrew (Windows)"},
    {178, "CP1256", "ANSI Arabic; Arabic (Windows)"},
    {186, "CP1257", "ANSI Baltic; Baltic (Windows)"},
    {204, "CP1251", "ANSI Cyrillic; Cyrillic (Windows) - Russian"},
    {222, "CP874", "ANSI/OEM Thai (ISO 8859-11); Thai (Windows)"},
    {238, "CP1250", "ANSI Central European; Central European (Windows)"},
    {255, "CP437", "OEM United States"},
}};

std::optional<Tass_encoding_item> find_ass_encoding_by_name(std::string_view name, bool also_display_names) {
  std::optional<Tass_encoding_item> found;
  if (name.empty()) {
    found = ass_encodings[0];
  } else {
    for (const auto& row : ass_encodings)
      if (ascii_equal_ci(row.iconv_name, name) || (also_display_names && ascii_equal_ci(row.display_name, name))) {
        found = row;
        break;
      }
  }
  // "DEFAULT" names no code page: the caller converts nothing for it.
  if (found && found->encoding == 1) found->iconv_name = {};
  return found;
}

// ---------------------------------------------------------------------------
// TQELFont

QEL_CLASS_PROPS(TQELFont) {
  return {QEL_PGS(name, name, Setname), QEL_PGS(file_name, file_name, Setfile_name), QEL_PGS(size, size, Setsize),
          QEL_PGS(Height, Height, SetHeight), QEL_PGS(style, style, Setstyle)};
}

TQELFont::TQELFont(TTypeSettingEntry* aOwner) : FOwner(aOwner) {}

TQELFont::~TQELFont() {
  ClearSlaves();
  detach_from_masters();
}

void TQELFont::detach_from_masters() {
  for (TQELFont* master : FMasterFonts) std::erase(master->FSlaveFonts, this);
  FMasterFonts.clear();
}

void TQELFont::Setname(const std::string& value) {
  if (value == Fname) return;
  Fname = value;
  PropChanged("name");
}

void TQELFont::Setfile_name(const std::string& value) {
  if (value == Ffile_name) return;
  Ffile_name = value;
  PropChanged("file_name");
}

void TQELFont::Setsize(double value) {
  if (value == Fsize) return;
  Fsize = value;
  // A slave's setter may detach fonts (a handler reacting to its report): walk a copy.
  const std::vector<TQELFont*> slaves = FSlaveFonts;
  for (TQELFont* slave : slaves)
    if (std::find(FSlaveFonts.begin(), FSlaveFonts.end(), slave) != FSlaveFonts.end() &&
        slave->FRatioToMasterFont > 0)
      slave->Setsize(value * slave->FRatioToMasterFont);
  PropChanged("size");
}

// Negated before rounding: a stored size beyond the range saturates instead
// of negating the smallest integer.
int32_t TQELFont::Height() const { return round_to<int32_t>(-Fsize); }

void TQELFont::SetHeight(int32_t value) {
  const double v = std::fabs(static_cast<double>(value));
  // Writing back the height read must keep a fractional size (the object
  // store restores "Height" right after "size").
  if (v == Fsize || -static_cast<double>(Height()) == v) return;
  Fsize = v;
  PropChanged("size");
}

void TQELFont::Setstyle(TFontStyles value) {
  if (value == Fstyle) return;
  Fstyle = value;
  PropChanged("style");
}

void TQELFont::PropChanged(const std::string& prop) {
  FModified = true;
  if (FOwner != nullptr) FOwner->PropChanged("Font." + prop);
}

void TQELFont::SetDefaults() {
  Ffile_name.clear();
  Fname = "Arial";
  Fsize = 40.0;
  Fstyle = TFontStyles{}.add(fsBold);
  FModified = false;
}

void TQELFont::AddSlave(TQELFont* Slave) {
  if (Slave == nullptr || Slave == this) return;
  if (std::find(FSlaveFonts.begin(), FSlaveFonts.end(), Slave) != FSlaveFonts.end()) return;
  FSlaveFonts.push_back(Slave);
  Slave->FMasterFonts.push_back(this);
  // A master without a size cannot give a ratio: the slave is listed but does not follow.
  Slave->FRatioToMasterFont = Fsize != 0 ? Slave->Fsize / Fsize : 0;
}

void TQELFont::ClearSlaves() {
  for (TQELFont* slave : FSlaveFonts) {
    slave->FRatioToMasterFont = 0;
    std::erase(slave->FMasterFonts, this);
  }
  FSlaveFonts.clear();
}

void TQELFont::Scale(double ScaleValue) {
  UnScale();
  FScaleValue = ScaleValue;
  Fsize *= ScaleValue;
}

void TQELFont::UnScale() {
  if (FScaleValue > 0) Fsize /= FScaleValue;
  FScaleValue = -1;
}

bool TQELFont::SameFont(const TQELFont& Other) const {
  return ascii_equal_ci(Fname, Other.Fname) && Fsize == Other.Fsize && ascii_equal_ci(Ffile_name, Other.Ffile_name) &&
         Fstyle == Other.Fstyle;
}

void TQELFont::AssignTo(TObject& Dest) const {
  auto* dest = dynamic_cast<TQELFont*>(&Dest);
  if (dest == nullptr) assign_error(*this, Dest);
  if (dest == this) return;
  dest->Fname = Fname;
  dest->Ffile_name = Ffile_name;
  dest->Setsize(Fsize);
  dest->Fstyle = Fstyle;
  dest->FModified = FModified;
}

std::string TQELFont::style_display_text(TFontStyles value) {
  static constexpr std::array<std::pair<TFontStyle, std::string_view>, 4> kWords = {
      {{fsBold, "Bold"}, {fsItalic, "Italic"}, {fsUnderline, "Underline"}, {fsStrikeOut, "StrikeOut"}}};
  std::string out;
  for (const auto& [flag, word] : kWords) {
    if (!value.has(flag)) continue;
    if (!out.empty()) out += ',';
    out += translate(word);
  }
  return out;
}

// ---------------------------------------------------------------------------
// TTypeSettingEntry

QEL_CLASS_PROPS(TTypeSettingEntry) {
  return {QEL_PGS(Name, Name, SetName),
          QEL_PGS(AssStyleName, AssStyleName, SetAssStyleName),
          QEL_PGS(Default_style, Default_style, SetDefault_style),
          QEL_PGS(Font, Font, SetFont),
          QEL_PGS(CharsetName, CharsetName, SetCharsetName),
          QEL_PGS(text, text, Settext),
          QEL_PGS(outline, outline, Setoutline),
          QEL_PGS(shadow, shadow, Setshadow),
          QEL_PGS(Secondary, Secondary, SetSecondary),
          QEL_PGS(LeftMargin, LeftMargin, SetLeftMargin),
          QEL_PGS(RightMargin, RightMargin, SetRightMargin),
          QEL_PGS(VertMargin, VertMargin, SetVertMargin),
          QEL_PGS(Align, Align, SetAlign),
          QEL_PGS(OutlineSize, OutlineSize, SetOutlineSize),
          QEL_PGS(ShadowOffset, ShadowOffset, SetShadowOffset),
          QEL_PGS(ShadowAlign, ShadowAlign, SetShadowAlign),
          QEL_PGS(OpaqueBox, OpaqueBox, SetOpaqueBox),
          QEL_PGS(ScaleX, ScaleX, SetScaleX),
          QEL_PGS(ScaleY, ScaleY, SetScaleY),
          QEL_PGS(Angle, Angle, SetAngle),
          QEL_PGS(CharSpacing, CharSpacing, SetCharSpacing),
          QEL_PGS(LineSpacing, LineSpacing, SetLineSpacing),
          QEL_PGS(LineBreak, LineBreak, SetLineBreak),
          QEL_PGS(WrapStyle, WrapStyle, SetWrapStyle),
          QEL_PGS(ShadowRadius, ShadowRadius, SetShadowRadius),
          QEL_PGS(ShadowSharpness, ShadowSharpness, SetShadowSharpness),
          QEL_PGS(Blur, Blur, SetBlur),
          QEL_PGS(FullConnexity, FullConnexity, SetFullConnexity),
          QEL_PGS(AntiAlias, AntiAlias, SetAntiAlias),
          QEL_PGS(RenderResX, RenderResX, SetRenderResX),
          QEL_PGS(RenderResY, RenderResY, SetRenderResY)};
}

TTypeSettingEntry::TTypeSettingEntry() : FFont(std::make_unique<TQELFont>(this)) {
  SetDefaults();
  FModified = false;
}

TTypeSettingEntry::~TTypeSettingEntry() = default;

void TTypeSettingEntry::SetDefaults() {
  FFont->SetDefaults();
  FAlign = EAlignment::BOTTOM_CENTER;
  FTextColor = TBGRA::from_color32(0xFFFFFFFFu);
  FSecondaryColor = TBGRA::from_color32(0xFF000000u);
  FOutlineColor = TBGRA::from_color32(0xFF000000u);
  FShadowColor = TBGRA::from_color32(0x80000000u);
  FName = default_name();
  FAssStyleName = "Default";
  FCharsetName.clear();
  FShadowOffset = 1.0;
  FOpaqueBox = false;
  FAngle = 0;
  FScaleX = 100.0;
  FScaleY = 100.0;
  FOutlineSize = 2.0;
  FLineBreak = 80;
  FShadowAlign = EAlignment::BOTTOM_RIGHT;
  FWrapStyle = E_Wrap_Style::WS_SMART_EVEN;
  FLeftMargin = 75;
  FRightMargin = 75;
  FVertMargin = 62;
  FCharSpacing = 1.0;
  FLineSpacing = 0;
  FRenderResX = 720;
  FRenderResY = 576;
  FFullConnexity = true;
  FRescaleX = 1.0f;
  FRescaleY = 1.0f;
  FShadowRadius = 0;
  FShadowSharpness = 1;
  FBlur = 0;
}

void TTypeSettingEntry::SetGraphicSttDefaults() {
  SetDefaults();
  FScaleX = 100.0;
  FVertMargin = 0;
  FLeftMargin = 0;
}

std::string TTypeSettingEntry::default_name() const {
  const TCollection* col = Collection();
  if (col == nullptr || col->Count() <= 1) return "qel default";
  for (int n = col->Count();; ++n) {
    std::string candidate = Format("qel default style #%d", {n});
    if (!StyleExist(candidate)) return candidate;
  }
}

TTypeSettingList* TTypeSettingEntry::style_list() const { return dynamic_cast<TTypeSettingList*>(Collection()); }

bool TTypeSettingEntry::Default_style() const {
  if (!FDefault_style && Collection() != nullptr && Collection()->Count() == 1) FDefault_style = true;
  return FDefault_style;
}

void TTypeSettingEntry::SetDefault_style(bool value) {
  if (value == FDefault_style) return;
  if (TTypeSettingList* list = style_list()) {
    if (value)
      list->set_default_style(this);
    else
      list->set_default_style(nullptr);
  }
  FDefault_style = value;
}

void TTypeSettingEntry::SetFont(TQELFont* value) {
  if (value == nullptr || value == FFont.get() || FFont->SameFont(*value)) return;
  FFont->Assign(*value);
  PropChanged("Font");
}

#define QEL_TS_SETTER(Prop, Field, Type)              \
  void TTypeSettingEntry::Set##Prop(Type value) {     \
    if (value == Field) return;                       \
    Field = value;                                    \
    PropChanged(#Prop);                               \
  }
QEL_TS_SETTER(CharsetName, FCharsetName, const std::string&)
QEL_TS_SETTER(LeftMargin, FLeftMargin, int16_t)
QEL_TS_SETTER(RightMargin, FRightMargin, int16_t)
QEL_TS_SETTER(VertMargin, FVertMargin, int16_t)
QEL_TS_SETTER(Align, FAlign, EAlignment)
QEL_TS_SETTER(OutlineSize, FOutlineSize, double)
QEL_TS_SETTER(ShadowOffset, FShadowOffset, double)
QEL_TS_SETTER(ShadowAlign, FShadowAlign, EAlignment)
QEL_TS_SETTER(OpaqueBox, FOpaqueBox, bool)
QEL_TS_SETTER(ScaleX, FScaleX, double)
QEL_TS_SETTER(ScaleY, FScaleY, double)
QEL_TS_SETTER(Angle, FAngle, double)
QEL_TS_SETTER(CharSpacing, FCharSpacing, double)
QEL_TS_SETTER(LineSpacing, FLineSpacing, double)
QEL_TS_SETTER(LineBreak, FLineBreak, int16_t)
QEL_TS_SETTER(ShadowRadius, FShadowRadius, double)
QEL_TS_SETTER(ShadowSharpness, FShadowSharpness, int32_t)
QEL_TS_SETTER(FullConnexity, FFullConnexity, bool)
QEL_TS_SETTER(AntiAlias, FAntiAlias, int32_t)
QEL_TS_SETTER(RenderResX, FRenderResX, int16_t)
QEL_TS_SETTER(RenderResY, FRenderResY, int16_t)
#undef QEL_TS_SETTER

void TTypeSettingEntry::SetWrapStyle(E_Wrap_Style value) {
  if (static_cast<uint8_t>(value) > 3 || value == FWrapStyle) return;
  FWrapStyle = value;
  PropChanged("WrapStyle");
}

void TTypeSettingEntry::set_color(TBGRA& field, TBGRA value, const char* prop) {
  if (value == field) return;
  field = value;
  PropChanged(prop);
}

void TTypeSettingEntry::set_color_text(TBGRA& field, const std::string& text, const char* prop) {
  TBGRA parsed = field;
  parsed.from_string(text);  // raises for a text that is no colour; field kept
  set_color(field, parsed, prop);
}

float TTypeSettingEntry::opacity_of(TBGRA color) { return static_cast<float>(color.A * 100.0 / 255.0); }

void TTypeSettingEntry::set_opacity(TBGRA& field, float percent, const char* prop) {
  const double a = std::clamp(round_even(static_cast<double>(percent) / 100.0 * 256.0), 0.0, 255.0);
  TBGRA value = field;
  value.A = static_cast<uint8_t>(a);
  set_color(field, value, prop);
}

void TTypeSettingEntry::SetTextColor(TBGRA value) { set_color(FTextColor, value, "TextColor"); }
void TTypeSettingEntry::SetOutlineColor(TBGRA value) { set_color(FOutlineColor, value, "OutlineColor"); }
void TTypeSettingEntry::SetShadowColor(TBGRA value) { set_color(FShadowColor, value, "ShadowColor"); }
void TTypeSettingEntry::SetSecondaryColor(TBGRA value) { set_color(FSecondaryColor, value, "SecondaryColor"); }
void TTypeSettingEntry::Settext(const std::string& value) { set_color_text(FTextColor, value, "TextColor"); }
void TTypeSettingEntry::Setoutline(const std::string& value) { set_color_text(FOutlineColor, value, "OutlineColor"); }
void TTypeSettingEntry::Setshadow(const std::string& value) { set_color_text(FShadowColor, value, "ShadowColor"); }
void TTypeSettingEntry::SetSecondary(const std::string& value) {
  set_color_text(FSecondaryColor, value, "SecondaryColor");
}
void TTypeSettingEntry::SetTextOpacityPercent(float value) { set_opacity(FTextColor, value, "TextColor"); }
void TTypeSettingEntry::SetOutlineOpacityPercent(float value) { set_opacity(FOutlineColor, value, "OutlineColor"); }
void TTypeSettingEntry::SetShadowOpacityPercent(float value) { set_opacity(FShadowColor, value, "ShadowColor"); }
void TTypeSettingEntry::SetSecondaryOpacityPercent(float value) {
  set_opacity(FSecondaryColor, value, "SecondaryColor");
}

int32_t TTypeSettingEntry::ass_encoding() const {
  const auto row = find_ass_encoding_by_name(FCharsetName, false);
  return row ? row->encoding : 0;
}

void TTypeSettingEntry::Setass_encoding(int32_t value) {
  for (const auto& row : ass_encodings)
    if (row.encoding == value) {
      FCharsetName = std::string(row.iconv_name);
      return;
    }
  FCharsetName.clear();
}

std::string TTypeSettingEntry::NameWithCp() const {
  return FCharsetName.empty() ? FName : FName + " (" + FCharsetName + ")";
}

TEntryModifiedEvent TTypeSettingEntry::OnChanged() const {
  std::lock_guard lock(FMonitor);
  return FOnChanged;
}

void TTypeSettingEntry::SetOnChanged(TEntryModifiedEvent handler) {
  std::lock_guard lock(FMonitor);
  FOnChanged = std::move(handler);
}

std::string TTypeSettingEntry::ModifiedProps() const {
  std::lock_guard lock(FMonitor);
  return FModifiedProps;
}

// The monitor guards the update state only: the handler and the list's hook
// are called after it is left, so a handler that waits for another thread
// which reports on this style (the user interface editing it) cannot deadlock.
void TTypeSettingEntry::PropChanged(const std::string& prop) {
  TEntryModifiedEvent handler;
  {
    std::lock_guard lock(FMonitor);
    FModified = true;
    if (FUpdating > 0) {
      if (!FModifiedProps.empty()) FModifiedProps += ',';
      FModifiedProps += prop;
      return;
    }
    handler = FOnChanged;
  }
  if (handler) handler(this, prop);
  if (TTypeSettingList* list = style_list()) list->entry_changed(this, prop);
}

void TTypeSettingEntry::beginupdate() {
  std::lock_guard lock(FMonitor);
  ++FUpdating;
}

void TTypeSettingEntry::endupdate() {
  TEntryModifiedEvent handler;
  std::string props;
  {
    std::lock_guard lock(FMonitor);
    --FUpdating;
    if (FUpdating > 0 || FModifiedProps.empty()) return;
    props.swap(FModifiedProps);
    handler = FOnChanged;
  }
  if (handler) handler(this, props);
}

void TTypeSettingEntry::ScaleRenderResolution(int16_t NewRenderResX, int16_t NewRenderResY) {
  FRescaleX = 1.0f;
  FRescaleY = 1.0f;
  if (NewRenderResX > 0 && NewRenderResX != FRenderResX) {
    if (FRenderResX > 0) {
      const double f = static_cast<double>(NewRenderResX) / FRenderResX;
      FRescaleX = static_cast<float>(f);
      FLeftMargin = round_to<int16_t>(FLeftMargin * f);
      FRightMargin = round_to<int16_t>(FRightMargin * f);
      FShadowOffset = round_even(FShadowOffset * f);
      FScaleX = round_even(FScaleX * f);
      FOutlineSize = round_even(FOutlineSize * f);
      FCharSpacing = round_even(FCharSpacing * f);
      FLineSpacing = round_even(FLineSpacing * f);
    }
    FRenderResX = NewRenderResX;
  }
  if (NewRenderResY >= 1 && NewRenderResY != FRenderResY) {
    if (FRenderResY > 0) {
      const double g = static_cast<double>(NewRenderResY) / FRenderResY;
      FRescaleY = static_cast<float>(g);
      FFont->Setsize(round_even(FFont->size() * g));
      FVertMargin = round_to<int16_t>(FVertMargin * g);
      FScaleY = round_even(FScaleY * g);
    }
    FRenderResY = NewRenderResY;
  }
}

int64_t TTypeSettingEntry::GetReScaledX(int32_t X) const { return round_to<int64_t>(X * static_cast<double>(FRescaleX)); }
int64_t TTypeSettingEntry::GetReScaledY(int32_t Y) const { return round_to<int64_t>(Y * static_cast<double>(FRescaleY)); }

void TTypeSettingEntry::AssignTo(TCollectionItem& Dest) const {
  auto* d = dynamic_cast<TTypeSettingEntry*>(&Dest);
  if (d == nullptr) assign_error(*this, Dest);
  if (d == this) return;
  d->FAlign = FAlign;
  d->FAntiAlias = FAntiAlias;
  d->FAssStyleName = FAssStyleName;
  d->FShadowRadius = FShadowRadius;
  d->FShadowSharpness = FShadowSharpness;
  d->FTextColor = FTextColor;
  d->FOutlineColor = FOutlineColor;
  d->FSecondaryColor = FSecondaryColor;
  d->FShadowColor = FShadowColor;
  d->FName = FName;
  d->FCharsetName = FCharsetName;
  d->FShadowOffset = FShadowOffset;
  d->FOpaqueBox = FOpaqueBox;
  d->FAngle = FAngle;
  d->FScaleX = FScaleX;
  d->FOutlineSize = FOutlineSize;
  d->FLineBreak = FLineBreak;
  d->FScaleY = FScaleY;
  d->FShadowAlign = FShadowAlign;
  d->FWrapStyle = FWrapStyle;
  d->FLeftMargin = FLeftMargin;
  d->FCharSpacing = FCharSpacing;
  d->FLineSpacing = FLineSpacing;
  d->FVertMargin = FVertMargin;
  d->FRightMargin = FRightMargin;
  d->FFullConnexity = FFullConnexity;
  d->FRescaleX = FRescaleX;
  d->FRescaleY = FRescaleY;
  d->FBlur = FBlur;
  d->FFont->Assign(*FFont);
  d->SetRenderResX(FRenderResX);
  d->SetRenderResY(FRenderResY);
  d->FModified = FModified.load();
  d->FDefault_style = FDefault_style;
}

bool TTypeSettingEntry::merge(const TTypeSettingEntry* source) {
  if (source == nullptr) return false;
  if (source == this) return true;
  FAlign = source->FAlign;
  FAntiAlias = source->FAntiAlias;
  FShadowRadius = source->FShadowRadius;
  FShadowSharpness = source->FShadowSharpness;
  FTextColor = source->FTextColor;
  FOutlineColor = source->FOutlineColor;
  FSecondaryColor = source->FSecondaryColor;
  FShadowColor = source->FShadowColor;
  FName = source->FName;
  FCharsetName = source->FCharsetName;
  FShadowOffset = source->FShadowOffset;
  FOpaqueBox = source->FOpaqueBox;
  FAngle = source->FAngle;
  FScaleX = source->FScaleX;
  FOutlineSize = source->FOutlineSize;
  FLineBreak = source->FLineBreak;
  FScaleY = source->FScaleY;
  FShadowAlign = source->FShadowAlign;
  FWrapStyle = source->FWrapStyle;
  FLeftMargin = source->FLeftMargin;
  FCharSpacing = source->FCharSpacing;
  FLineSpacing = source->FLineSpacing;
  FVertMargin = source->FVertMargin;
  FRightMargin = source->FRightMargin;
  FFullConnexity = source->FFullConnexity;
  FRescaleX = source->FRescaleX;
  FRescaleY = source->FRescaleY;
  FBlur = source->FBlur;
  FFont->Assign(*source->FFont);
  SetDefault_style(source->Default_style());
  return true;
}

TBGRA TTypeSettingEntry::NearestColor(TBGRA Source) const {
  auto distance = [&](TBGRA c) {
    const auto d = [](uint8_t a, uint8_t b) { return static_cast<uint32_t>((a - b) * (a - b)); };
    return 65536u * d(c.A, Source.A) + d(c.R, Source.R) + d(c.G, Source.G) + d(c.B, Source.B);
  };
  TBGRA best = FTextColor;
  uint32_t best_distance = distance(best);
  for (TBGRA candidate : {FOutlineColor, FShadowColor, FSecondaryColor}) {
    const uint32_t dist = distance(candidate);
    if (dist < best_distance) {
      best = candidate;
      best_distance = dist;
    }
  }
  return best;
}

bool TTypeSettingEntry::StyleExist(std::string_view aName) const {
  const TCollection* col = Collection();
  if (col == nullptr) return false;
  const std::string wanted = utf8_lower(aName);
  for (int i = 0; i < col->Count(); ++i) {
    const auto* other = dynamic_cast<const TTypeSettingEntry*>(col->Items(i));
    if (other != nullptr && other != this && utf8_lower(other->FName) == wanted) return true;
  }
  return false;
}

}  // namespace qel

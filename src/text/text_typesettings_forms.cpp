// JSON, text and log forms of fonts and text styles.
#include <limits>

#include "core/core_interfaces.h"
#include "core/rtl_format.h"
#include "log/log_engine_start.h"
#include "log/log_helpers.h"
#include "os/path_utils.h"
#include "platform/ascii_case.h"
#include "text/text_typesettings.h"

namespace qel {

namespace {

constexpr std::array<std::pair<TFontStyle, std::string_view>, 4> kStyleWords = {
    {{fsBold, "bold"}, {fsItalic, "italic"}, {fsUnderline, "underline"}, {fsStrikeOut, "strikeout"}}};

std::string bool_text(bool v) { return v ? "True" : "False"; }

template <class T>
T json_clamped(const TLogJson& o, std::string_view key) {
  const int64_t v = json_int(o, key);
  if (v < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (v > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// One row of a log form: its format and arguments, formatted when shown.
ILogTextFormatEntryRef log_row(std::string_view fmt, TFormatArgs args = {}) {
  if (args.empty()) return new_log_text_format(2)->LocalisedStore(fmt);
  return new_log_text_format(2)->LocalisedStore(fmt, args);
}

// The CSS text of a colour, unless it loses the exact alpha (its rgba() form
// keeps two digits of the fraction): then the system's colour text, which
// keeps the alpha byte. The reader takes either.
std::string json_colour(TBGRA color) {
  std::string html = color.to_html();
  TBGRA back;
  try {
    back.from_string(html);
  } catch (const Exception&) {
    return color.as_string();
  }
  return back == color ? html : color.as_string();
}

bool json_flag(const TLogJson& o, std::string_view key) {
  const TLogJson* v = json_find(o, key);
  return v != nullptr && json_bool(*v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Font

std::string TQELFont::style_json_text(TFontStyles value) {
  std::string out;
  for (const auto& [flag, word] : kStyleWords) {
    if (!value.has(flag)) continue;
    if (!out.empty()) out += ',';
    out += word;
  }
  return out;
}

TFontStyles TQELFont::style_from_json_text(std::string_view text) {
  TFontStyles out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of(", \t\n\r", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    for (const auto& [flag, word] : kStyleWords)
      if (ascii_equal_ci(piece, word)) out.add(flag);
    pos = end + 1;
  }
  return out;
}

TLogJson TQELFont::ToJSON() const {
  TLogJson o = TLogJson::object();
  o["ClassName"] = ClassName();
  o["name"] = Fname;
  o["file_name"] = Ffile_name;
  o["size"] = Fsize;
  o["style"] = style_json_text(Fstyle);
  o["ScaleValue"] = FScaleValue;
  return o;
}

bool TQELFont::LoadFromJSON(const TLogJson* aJS) {
  if (aJS == nullptr || !aJS->is_object() || json_string(*aJS, "ClassName") != ClassName()) return false;
  Fname = json_string(*aJS, "name");
  Ffile_name = json_string(*aJS, "file_name");
  Fsize = json_double(*aJS, "size");
  Fstyle = style_from_json_text(json_string(*aJS, "style"));
  FScaleValue = json_double(*aJS, "ScaleValue");
  return true;
}

std::string TQELFont::ToString() const {
  return Format("[Font |Name: %s|File name: %s|Size: %.3f|Height: %d|Style: %s]",
                {Fname, path_extract_name(Ffile_name), Fsize, Height(), style_display_text(Fstyle)});
}

std::vector<std::string> TQELFont::ToStringArray(std::string_view prefix) const {
  const std::string p(prefix);
  return {p + translate_fmt("Face name: %s", {Fname}), p + translate_fmt("File name: %s", {Ffile_name}),
          p + translate_fmt("Size: %.3f", {Fsize}), p + translate_fmt("Height: %d", {Height()}),
          p + translate_fmt("Style: %s", {style_display_text(Fstyle)})};
}

TLogTextArray TQELFont::ToLogTextArray() const {
  return {log_row("Face name: %s", {Fname}), log_row("File name: %s", {Ffile_name}), log_row("Size: %.3f", {Fsize}),
          log_row("Height: %d", {Height()}), log_row("Style: %s", {style_display_text(Fstyle)})};
}

// ---------------------------------------------------------------------------
// Style

TLogJson TTypeSettingEntry::ToJSON() const {
  TLogJson o = TLogJson::object();
  o["ClassName"] = ClassName();
  o["Align"] = alignment_name(FAlign);
  o["TextColor"] = json_colour(FTextColor);
  o["OutlineColor"] = json_colour(FOutlineColor);
  o["SecondaryColor"] = json_colour(FSecondaryColor);
  o["ShadowColor"] = json_colour(FShadowColor);
  o["Name"] = FName;
  o["AssStyleName"] = FAssStyleName;
  o["CharsetName"] = FCharsetName;
  o["ShadowOffset"] = FShadowOffset;
  o["OpaqueBox"] = FOpaqueBox;
  o["Angle"] = FAngle;
  o["ScaleX"] = FScaleX;
  o["OutlineSize"] = FOutlineSize;
  o["LineBreak"] = FLineBreak;
  o["ScaleY"] = FScaleY;
  o["Font"] = FFont->ToJSON();
  o["ShadowAlign"] = alignment_name(FShadowAlign);
  o["WrapStyle"] = wrap_style_name(FWrapStyle);
  o["LeftMargin"] = FLeftMargin;
  o["CharSpacing"] = FCharSpacing;
  o["LineSpacing"] = FLineSpacing;
  o["VertMargin"] = FVertMargin;
  o["RightMargin"] = FRightMargin;
  o["FullConnexity"] = FFullConnexity;
  o["RenderResX"] = FRenderResX;
  o["RenderResY"] = FRenderResY;
  o["RescaleX"] = FRescaleX;
  o["RescaleY"] = FRescaleY;
  o["AntiAlias"] = FAntiAlias;
  o["ShadowRadius"] = FShadowRadius;
  o["ShadowSharpness"] = FShadowSharpness;
  o["Default_style"] = FDefault_style;
  o["Blur"] = FBlur;
  o["ModifiedProps"] = ModifiedProps();
  return o;
}

void TTypeSettingEntry::copy_json_fields(const TTypeSettingEntry& from) {
  FAlign = from.FAlign;
  FTextColor = from.FTextColor;
  FOutlineColor = from.FOutlineColor;
  FSecondaryColor = from.FSecondaryColor;
  FShadowColor = from.FShadowColor;
  FName = from.FName;
  FAssStyleName = from.FAssStyleName;
  FCharsetName = from.FCharsetName;
  FShadowOffset = from.FShadowOffset;
  FOpaqueBox = from.FOpaqueBox;
  FAngle = from.FAngle;
  FScaleX = from.FScaleX;
  FOutlineSize = from.FOutlineSize;
  FLineBreak = from.FLineBreak;
  FScaleY = from.FScaleY;
  FFont->Fname = from.FFont->Fname;
  FFont->Ffile_name = from.FFont->Ffile_name;
  FFont->Fsize = from.FFont->Fsize;
  FFont->Fstyle = from.FFont->Fstyle;
  FFont->FScaleValue = from.FFont->FScaleValue;
  FShadowAlign = from.FShadowAlign;
  FWrapStyle = from.FWrapStyle;
  FLeftMargin = from.FLeftMargin;
  FCharSpacing = from.FCharSpacing;
  FLineSpacing = from.FLineSpacing;
  FVertMargin = from.FVertMargin;
  FRightMargin = from.FRightMargin;
  FFullConnexity = from.FFullConnexity;
  FRenderResX = from.FRenderResX;
  FRenderResY = from.FRenderResY;
  FRescaleX = from.FRescaleX;
  FRescaleY = from.FRescaleY;
  FAntiAlias = from.FAntiAlias;
  FShadowRadius = from.FShadowRadius;
  FShadowSharpness = from.FShadowSharpness;
  FDefault_style = from.FDefault_style;
  FBlur = from.FBlur;
  const std::string props = from.ModifiedProps();
  std::lock_guard lock(FMonitor);
  FModifiedProps = props;
}

// The keys are read into a stand-alone copy first: a colour that does not
// read raises before this style has changed at all.
bool TTypeSettingEntry::LoadFromJSON(const TLogJson* aJS) {
  if (aJS == nullptr || !aJS->is_object() || json_string(*aJS, "ClassName") != ClassName()) return false;
  const TLogJson& o = *aJS;
  TTypeSettingEntry t;
  t.copy_json_fields(*this);
  const auto colour = [&](std::string_view key) {
    TBGRA c;
    c.from_string(json_string(o, key));
    return c;
  };
  t.FAlign = alignment_from_name(json_string(o, "Align"));
  t.FTextColor = colour("TextColor");
  t.FOutlineColor = colour("OutlineColor");
  t.FSecondaryColor = colour("SecondaryColor");
  t.FShadowColor = colour("ShadowColor");
  t.FName = json_string(o, "Name");
  t.FAssStyleName = json_string(o, "AssStyleName");
  t.FCharsetName = json_string(o, "CharsetName");
  t.FShadowOffset = json_double(o, "ShadowOffset");
  t.FOpaqueBox = json_flag(o, "OpaqueBox");
  t.FAngle = json_double(o, "Angle");
  t.FScaleX = json_double(o, "ScaleX");
  t.FOutlineSize = json_double(o, "OutlineSize");
  t.FLineBreak = json_clamped<int16_t>(o, "LineBreak");
  t.FScaleY = json_double(o, "ScaleY");
  if (const TLogJson* font = json_find(o, "Font")) t.FFont->LoadFromJSON(font);
  t.FShadowAlign = alignment_from_name(json_string(o, "ShadowAlign"));
  t.FWrapStyle = wrap_style_from_name(json_string(o, "WrapStyle"));
  t.FLeftMargin = json_clamped<int16_t>(o, "LeftMargin");
  t.FCharSpacing = json_double(o, "CharSpacing");
  t.FLineSpacing = json_double(o, "LineSpacing");
  t.FVertMargin = json_clamped<int16_t>(o, "VertMargin");
  t.FRightMargin = json_clamped<int16_t>(o, "RightMargin");
  t.FFullConnexity = json_flag(o, "FullConnexity");
  t.FRenderResX = json_clamped<int16_t>(o, "RenderResX");
  t.FRenderResY = json_clamped<int16_t>(o, "RenderResY");
  t.FRescaleX = static_cast<float>(json_double(o, "RescaleX"));
  t.FRescaleY = static_cast<float>(json_double(o, "RescaleY"));
  t.FAntiAlias = json_clamped<int32_t>(o, "AntiAlias");
  t.FShadowRadius = json_double(o, "ShadowRadius");
  t.FShadowSharpness = json_clamped<int32_t>(o, "ShadowSharpness");
  t.FDefault_style = json_flag(o, "Default_style");
  t.FBlur = json_double(o, "Blur");
  {
    std::lock_guard lock(t.FMonitor);
    t.FModifiedProps = json_string(o, "ModifiedProps");
  }
  copy_json_fields(t);
  return true;
}

std::string TTypeSettingEntry::ToString() const {
  return Format("[AssStyleName :%s]", {AssStyleName()}) +
         Format("[Default_style :%s]", {bool_text(Default_style())}) + Format("[Font :%s]", {FFont->ToString()}) +
         Format("[CharsetName :%s]", {FCharsetName}) +
         Format("[Colors, Txt: %s, Out: %s, Shdw:%s, Sec:%s]",
                {FTextColor.as_string(), FOutlineColor.as_string(), FShadowColor.as_string(),
                 FSecondaryColor.as_string()}) +
         Format("[Margin, Left:%d, Right:%d, Vert:%d]",
                {static_cast<int>(FLeftMargin), static_cast<int>(FRightMargin), static_cast<int>(FVertMargin)}) +
         Format("[Align :%s]", {alignment_name(FAlign)}) + Format("[Scale X,Y: %.2f,%.2f]", {FScaleX, FScaleY}) +
         Format("[Angle :%.2f]", {FAngle}) +
         Format("[CharSpacing :%.2f][LineSpacing :%.2f]", {FCharSpacing, FLineSpacing}) +
         Format("[LineBreak :%d]", {static_cast<int>(FLineBreak)}) +
         Format("[WrapStyle :%d]", {static_cast<int>(FWrapStyle)}) +
         Format("[Shadow Offset: %.2f, Allign: %s Radius :%.2f, Sharpness :%d][Blur :%.2f][OpaqueBox :%s]",
                {FShadowOffset, alignment_name(FShadowAlign), FShadowRadius, FShadowSharpness, FBlur,
                 bool_text(FOpaqueBox)}) +
         Format("[FullConnexity :%s]", {bool_text(FFullConnexity)}) + Format("[AntiAlias :%d]", {FAntiAlias}) +
         Format("[RenderRes X,Y: %d,%d]", {static_cast<int>(FRenderResX), static_cast<int>(FRenderResY)});
}

void TTypeSettingEntry::ToStringList(TStringList& StrLst) const {
  StrLst.Add(Format("AssStyleName :%s, default %s", {AssStyleName(), bool_text(Default_style())}));
  StrLst.Add(Format("Font :%s", {FFont->ToString()}));
  StrLst.Add(Format("CharsetName :%s", {FCharsetName}));
  StrLst.Add(Format("Colors, Text: %s, Outline: %s, Shadow:%s, Secondary:%s",
                    {FTextColor.as_string(), FOutlineColor.as_string(), FShadowColor.as_string(),
                     FSecondaryColor.as_string()}));
  StrLst.Add(Format("Margin, Left:%d, Right:%d, Vert:%d",
                    {static_cast<int>(FLeftMargin), static_cast<int>(FRightMargin), static_cast<int>(FVertMargin)}));
  StrLst.Add(Format("Align :%s", {alignment_name(FAlign)}));
  StrLst.Add(Format("[OutlineSize :%.2f][ShadowOffset:%.2f][ShadowAlign :%s][OpaqueBox :%s]",
                    {FOutlineSize, FShadowOffset, alignment_name(FShadowAlign), bool_text(FOpaqueBox)}));
  StrLst.Add(Format("Scale, X:%.2f, Y:%.2f", {FScaleX, FScaleY}));
  StrLst.Add(Format("Angle :%.2f", {FAngle}));
  StrLst.Add(Format("[CharSpacing :%.2f][LineSpacing :%.2f]", {FCharSpacing, FLineSpacing}));
  StrLst.Add(Format("[LineBreak :%d][WrapStyle :%d]", {static_cast<int>(FLineBreak), static_cast<int>(FWrapStyle)}));
  StrLst.Add(Format("[Shadow Radius :%.2f, Sharpness :%d][Blur :%.2f]", {FShadowRadius, FShadowSharpness, FBlur}));
  StrLst.Add(Format("FullConnexity :%s", {bool_text(FFullConnexity)}));
  StrLst.Add(Format("AntiAlias :%d", {FAntiAlias}));
  StrLst.Add(Format("RenderRes X:%d, Y:%d", {static_cast<int>(FRenderResX), static_cast<int>(FRenderResY)}));
}

namespace {

// The 35 rows of a style's row forms, as (format, arguments); the font's five
// rows stand at position 5, marked by an empty format.
struct TStyleRow {
  std::string_view format;
  TVarRecArray args;
};

}  // namespace

static std::vector<TStyleRow> style_rows(const TTypeSettingEntry& s, bool raw_default) {
  const auto i = [](auto v) { return TVarRec(static_cast<int>(v)); };
  return {
      {"Is default style: %s", {bool_text(raw_default)}},
      {"Name: %s", {s.Name()}},
      {"Ass style name: %s, default: %s", {s.AssStyleName(), bool_text(s.Default_style())}},
      {"Charset name: %s", {s.CharsetName()}},
      {"Font details:", {}},
      {"", {}},
      {"Text color: %s", {s.TextColor().to_html()}},
      {"Secondary color: %s", {s.SecondaryColor().to_html()}},
      {"Outline color: %s", {s.OutlineColor().to_html()}},
      {"Shadow color: %s", {s.ShadowColor().to_html()}},
      {"Left margin: %s", {std::to_string(s.LeftMargin())}},
      {"Right margin: %s", {std::to_string(s.RightMargin())}},
      {"Vertical margin: %s", {std::to_string(s.VertMargin())}},
      {"Alignment: %s", {alignment_name(s.Align())}},
      {"Outline size: %.2f", {s.OutlineSize()}},
      {"Shadow offset: %.2f", {s.ShadowOffset()}},
      {"Shadow Alignment: %s", {alignment_name(s.ShadowAlign())}},
      {"Opaque box: %s", {bool_text(s.OpaqueBox())}},
      {"Scale X , Y: %.2f , %.2f", {s.ScaleX(), s.ScaleY()}},
      {"Angle: %.2f", {s.Angle()}},
      {"Character spacing: %.2f", {s.CharSpacing()}},
      {"Line spacing: %.2f", {s.LineSpacing()}},
      {"Line break: %d", {i(s.LineBreak())}},
      {"Line wrap style: %d", {i(s.WrapStyle())}},
      {"Shadow radius: %.2f", {s.ShadowRadius()}},
      {"Shadow sharpness: %d", {i(s.ShadowSharpness())}},
      {"Blur: %.2f", {s.Blur()}},
      {"Full connexity: %s", {bool_text(s.FullConnexity())}},
      {"Anti aliasing: %d", {i(s.AntiAlias())}},
      {"Render resolution X , Y: %dx%d", {i(s.RenderResX()), i(s.RenderResY())}},
      {"Rescale X , Y: %.2f , %.2f", {static_cast<double>(s.RescaleX()), static_cast<double>(s.RescaleY())}},
  };
}

std::vector<std::string> TTypeSettingEntry::ToStringArray() const {
  std::vector<std::string> out;
  for (const TStyleRow& row : style_rows(*this, FDefault_style)) {
    if (row.format.empty()) {
      for (std::string& line : FFont->ToStringArray(" ")) out.push_back(std::move(line));
    } else {
      out.push_back(translate_fmt(row.format, row.args));
    }
  }
  return out;
}

TLogTextArray TTypeSettingEntry::ToLogTextArray() const {
  TLogTextArray out;
  for (const TStyleRow& row : style_rows(*this, FDefault_style)) {
    if (row.format.empty()) {
      for (auto& entry : FFont->ToLogTextArray()) out.push_back(std::move(entry));
    } else {
      out.push_back(log_row(row.format, row.args));
    }
  }
  return out;
}

}  // namespace qel

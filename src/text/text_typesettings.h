// Text styles: the font record (`TQELFont`), one named text style
// (`TTypeSettingEntry`: font, four colours, outline, shadow, margins,
// alignment, wrapping, scaling and the render resolution its sizes refer to),
// style lists (`TTypeSettingList`) and named lists of overrides for menu
// templates (`TTypeSettingsOverrides`). Styles report their changes by property
// name and can batch them; they have JSON, text and log forms and are turned
// into ASS style lines and script heads for libass.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_geometry.h"
#include "core/rtl_reflection.h"
#include "log/log_interfaces.h"
#include "picture/color_base.h"

namespace qel {

class TTypeSettingEntry;
class TTypeSettingList;

// ---------------------------------------------------------------------------
// Vocabulary

// The four style flags of a font (one byte: bit 0 bold ... bit 3 strike-out).
enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
QEL_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut);
using TFontStyles = TSet<TFontStyle, uint8_t>;

// The nine anchors of a text in its frame.
enum class EAlignment : uint8_t {
  TOP_LEFT, TOP_CENTER, TOP_RIGHT, MIDDLE_LEFT, MIDDLE_CENTER, MIDDLE_RIGHT, BOTTOM_LEFT, BOTTOM_CENTER, BOTTOM_RIGHT
};
QEL_ENUM(EAlignment, TOP_LEFT, TOP_CENTER, TOP_RIGHT, MIDDLE_LEFT, MIDDLE_CENTER, MIDDLE_RIGHT, BOTTOM_LEFT,
         BOTTOM_CENTER, BOTTOM_RIGHT);

// The ASS wrap styles; the value is the "WrapStyle" number.
enum class E_Wrap_Style : uint8_t { WS_SMART_EVEN, WS_EOL_WORDWRAP, WS_NO_WORDWRAP, WS_BOTTOM_WIDER };
QEL_ENUM(E_Wrap_Style, WS_SMART_EVEN, WS_EOL_WORDWRAP, WS_NO_WORDWRAP, WS_BOTTOM_WIDER);

// "TOP_LEFT" ... "BOTTOM_RIGHT"; reading ignores ASCII case, any other text gives TOP_LEFT.
std::string alignment_name(EAlignment value);
EAlignment alignment_from_name(std::string_view text);
// "SMART DISTRIBUTION", "END OF LINE WORD WRAPPING", "NO WORD WRAPPING",
// "BOTTOM LINE WIDER"; reading ignores ASCII case, any other text gives WS_SMART_EVEN.
std::string wrap_style_name(E_Wrap_Style value);
E_Wrap_Style wrap_style_from_name(std::string_view text);
// The ASS numpad number of an anchor (TOP_LEFT 7 ... BOTTOM_RIGHT 3) and the
// code libass keeps in its style record (TOP_LEFT 5 ... BOTTOM_RIGHT 3).
int32_t alignment_ass_numpad(EAlignment value);
int32_t alignment_libass_code(EAlignment value);

// Change callback of styles: the style and the changed property names joined by ",".
using TEntryModifiedEvent = std::function<void(TTypeSettingEntry* sender, const std::string& props_changed)>;

// One row of the ASS encoding table.
struct Tass_encoding_item {
  int32_t encoding = 0;
  std::string_view iconv_name;
  std::string_view display_name;
};
// The 19 ASS encodings (0 Windows ANSI ... 255 OEM United States).
extern const std::array<Tass_encoding_item, 19> ass_encodings;
// An empty name gives the first row; otherwise the first row whose iconv name
// (or, with also_display_names, display name) equals the name ignoring ASCII
// case. The row of encoding 1 comes back with its iconv name blanked.
std::optional<Tass_encoding_item> find_ass_encoding_by_name(std::string_view name, bool also_display_names);

// ---------------------------------------------------------------------------
// The font of one text style; a font can be the master of "slave" fonts whose
// sizes follow its size in the ratio they had when attached.
class TQELFont : public TObject {
  QEL_CLASS(TQELFont, TObject)

 public:
  explicit TQELFont(TTypeSettingEntry* aOwner = nullptr);
  ~TQELFont() override;
  TQELFont(const TQELFont&) = delete;
  TQELFont& operator=(const TQELFont&) = delete;

  // Stored properties: name, file_name, size, Height, style.
  const std::string& name() const { return Fname; }
  virtual void Setname(const std::string& value);
  // The font file; empty when the face is found by name.
  const std::string& file_name() const { return Ffile_name; }
  virtual void Setfile_name(const std::string& value);
  // The ASS "Fontsize"; setting it resizes the slaves in their ratios.
  double size() const { return Fsize; }
  virtual void Setsize(double value);
  // The size rounded (halves to even) and negated. Writing v sets the size to
  // |v| (without the slave cascade) unless |v| is what the size rounds to, so
  // that writing back the value read keeps a fractional size.
  int32_t Height() const;
  void SetHeight(int32_t value);
  TFontStyles style() const { return Fstyle; }
  virtual void Setstyle(TFontStyles value);

  TTypeSettingEntry* Owner() const { return FOwner; }
  const std::vector<TQELFont*>& SlaveFonts() const { return FSlaveFonts; }
  // size / master's size when attached; 0 when not attached.
  double RatioToMasterFont() const { return FRatioToMasterFont; }
  bool Modified() const { return FModified; }
  // The factor of the scaling in force; -1 when not scaled.
  double ScaleValue() const { return FScaleValue; }

  // Marks the font modified and reports "Font." + prop to the owning style.
  virtual void PropChanged(const std::string& prop);
  // "Arial", 40, bold, no file; nothing reported.
  virtual void SetDefaults();

  // Attaches a slave (once; a second call keeps the first ratio). A master of
  // size 0 attaches it with ratio 0, so it does not follow. A slave that is
  // destroyed leaves the lists of its masters.
  void AddSlave(TQELFont* Slave);
  // Detaches every slave (ratio 0); the slaves stay alive.
  void ClearSlaves();
  // Temporary scaling: Scale undoes any scaling in force, then multiplies the
  // size; UnScale divides it back. Neither reports nor cascades.
  void Scale(double ScaleValue);
  void UnScale();

  // Same face and file (ASCII case ignored), size and style.
  bool SameFont(const TQELFont& Other) const;
  // Copies name, file name, size (through its setter), style and the modified
  // flag; raises EConvertError for a destination that is not a font.
  virtual void AssignTo(TObject& Dest) const;
  void Assign(const TQELFont& Source) { Source.AssignTo(*this); }

  // {"ClassName", "name", "file_name", "size", "style", "ScaleValue"}.
  TLogJson ToJSON() const;
  // False (nothing changed) for no object or another class name; otherwise
  // writes the fields without reports.
  bool LoadFromJSON(const TLogJson* aJS);
  std::string ToString() const;
  std::vector<std::string> ToStringArray(std::string_view prefix) const;
  TLogTextArray ToLogTextArray() const;

  // "Bold,Italic,..." of the flags set, each word translated.
  static std::string style_display_text(TFontStyles value);
  // "bold,italic,underline,strikeout" of the flags set.
  static std::string style_json_text(TFontStyles value);
  static TFontStyles style_from_json_text(std::string_view text);

 private:
  friend class TTypeSettingEntry;
  friend class TTypeSettingList;
  void detach_from_masters();

  TTypeSettingEntry* FOwner = nullptr;  // not owned
  std::vector<TQELFont*> FSlaveFonts;   // not owned
  std::vector<TQELFont*> FMasterFonts;  // the masters whose lists hold this font
  double FRatioToMasterFont = 0;
  bool FModified = false;
  std::string Fname;
  std::string Ffile_name;
  double Fsize = 0;
  TFontStyles Fstyle;
  double FScaleValue = -1;
};

// ---------------------------------------------------------------------------
// One named text style, an item of a style list (or stand-alone).
//
// Changes are reported by property name through OnChanged and the list's hook;
// between beginupdate and endupdate they are collected and delivered once, in
// write order. Reports may come from any thread: they serialise on the style's
// monitor, and the handlers run after it is left, so a handler may wait for a
// thread that edits the same style.
class TTypeSettingEntry : public TCollectionItem {
  QEL_CLASS(TTypeSettingEntry, TCollectionItem)

 public:
  // A stand-alone style with its defaults (a style list names its new items).
  TTypeSettingEntry();
  ~TTypeSettingEntry() override;

  void SetDefaults();
  // SetDefaults, then ScaleX 100 and vertical and left margins 0.
  void SetGraphicSttDefaults();
  // "qel default" alone; else "qel default style #n", n from the item count up
  // to the first name no other style has.
  std::string default_name() const;

  // --- stored properties
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  // The ASS style name, or the name when that is empty.
  std::string AssStyleName() const { return FAssStyleName.empty() ? FName : FAssStyleName; }
  void SetAssStyleName(const std::string& value) { FAssStyleName = value; }
  // Reading marks a style that is alone in its collection as the default.
  bool Default_style() const;
  void SetDefault_style(bool value);
  TQELFont* Font() const { return FFont.get(); }
  // Takes name, file, size and style of value unless it is the same font.
  void SetFont(TQELFont* value);
  const std::string& CharsetName() const { return FCharsetName; }
  void SetCharsetName(const std::string& value);
  // The colours as colour texts; writing raises "Invalid color definition: ..."
  // for a text that is no colour.
  std::string text() const { return FTextColor.as_string(); }
  void Settext(const std::string& value);
  std::string outline() const { return FOutlineColor.as_string(); }
  void Setoutline(const std::string& value);
  std::string shadow() const { return FShadowColor.as_string(); }
  void Setshadow(const std::string& value);
  std::string Secondary() const { return FSecondaryColor.as_string(); }
  void SetSecondary(const std::string& value);
  int16_t LeftMargin() const { return FLeftMargin; }
  void SetLeftMargin(int16_t value);
  int16_t RightMargin() const { return FRightMargin; }
  void SetRightMargin(int16_t value);
  int16_t VertMargin() const { return FVertMargin; }
  void SetVertMargin(int16_t value);
  EAlignment Align() const { return FAlign; }
  void SetAlign(EAlignment value);
  double OutlineSize() const { return FOutlineSize; }
  void SetOutlineSize(double value);
  double ShadowOffset() const { return FShadowOffset; }
  void SetShadowOffset(double value);
  EAlignment ShadowAlign() const { return FShadowAlign; }
  void SetShadowAlign(EAlignment value);
  bool OpaqueBox() const { return FOpaqueBox; }
  void SetOpaqueBox(bool value);
  double ScaleX() const { return FScaleX; }
  void SetScaleX(double value);
  double ScaleY() const { return FScaleY; }
  void SetScaleY(double value);
  double Angle() const { return FAngle; }
  void SetAngle(double value);
  double CharSpacing() const { return FCharSpacing; }
  void SetCharSpacing(double value);
  double LineSpacing() const { return FLineSpacing; }
  void SetLineSpacing(double value);
  int16_t LineBreak() const { return FLineBreak; }
  void SetLineBreak(int16_t value);
  E_Wrap_Style WrapStyle() const { return FWrapStyle; }
  // Values above 3 are dropped.
  void SetWrapStyle(E_Wrap_Style value);
  double ShadowRadius() const { return FShadowRadius; }
  void SetShadowRadius(double value);
  int32_t ShadowSharpness() const { return FShadowSharpness; }
  void SetShadowSharpness(int32_t value);
  double Blur() const { return FBlur; }
  void SetBlur(double value) { FBlur = value; }
  bool FullConnexity() const { return FFullConnexity; }
  void SetFullConnexity(bool value);
  int32_t AntiAlias() const { return FAntiAlias; }
  void SetAntiAlias(int32_t value);
  int16_t RenderResX() const { return FRenderResX; }
  void SetRenderResX(int16_t value);
  int16_t RenderResY() const { return FRenderResY; }
  void SetRenderResY(int16_t value);

  // --- public, not stored
  TBGRA TextColor() const { return FTextColor; }
  void SetTextColor(TBGRA value);
  TBGRA OutlineColor() const { return FOutlineColor; }
  void SetOutlineColor(TBGRA value);
  TBGRA ShadowColor() const { return FShadowColor; }
  void SetShadowColor(TBGRA value);
  TBGRA SecondaryColor() const { return FSecondaryColor; }
  void SetSecondaryColor(TBGRA value);
  // alpha x 100 / 255; writing p sets alpha p / 100 x 256 (rounded, clamped to 0..255).
  float TextOpacityPercent() const { return opacity_of(FTextColor); }
  void SetTextOpacityPercent(float value);
  float OutlineOpacityPercent() const { return opacity_of(FOutlineColor); }
  void SetOutlineOpacityPercent(float value);
  float ShadowOpacityPercent() const { return opacity_of(FShadowColor); }
  void SetShadowOpacityPercent(float value);
  float SecondaryOpacityPercent() const { return opacity_of(FSecondaryColor); }
  void SetSecondaryOpacityPercent(float value);
  // 3 with an opaque box, else 1; writing sets OpaqueBox to (v == 3).
  int32_t ass_border() const { return FOpaqueBox ? 3 : 1; }
  void Setass_border(int32_t value) { SetOpaqueBox(value == 3); }
  // The ASS encoding of CharsetName (0 without a row); writing sets CharsetName
  // to the row's iconv name (empty without a row), unreported.
  int32_t ass_encoding() const;
  void Setass_encoding(int32_t value);
  // FModified or the font's modified flag.
  bool Modified() const { return FModified.load() || FFont->Modified(); }
  // Clears the style's flag (the font's stays).
  void ClearModified() { FModified = false; }
  // Name, then " (CharsetName)" when there is one.
  std::string NameWithCp() const;
  TEntryModifiedEvent OnChanged() const;
  void SetOnChanged(TEntryModifiedEvent handler);
  float RescaleX() const { return FRescaleX; }
  float RescaleY() const { return FRescaleY; }
  std::string ModifiedProps() const;

  // --- change reports
  virtual void PropChanged(const std::string& prop);
  void beginupdate();
  void endupdate();

  // --- geometry
  // Rescales the horizontal sizes to a new frame width and the vertical ones
  // (the font size included) to a new height, unreported but for the font.
  void ScaleRenderResolution(int16_t NewRenderResX, int16_t NewRenderResY);
  int64_t GetReScaledX(int32_t X) const;
  int64_t GetReScaledY(int32_t Y) const;
  TRect32 RenderRect() const { return TRect32{0, 0, FRenderResX, FRenderResY}; }

  // --- copies and searches
  // Every value but the handler, the update state and the collection; raises
  // EConvertError for a destination that is not a style.
  void AssignTo(TCollectionItem& Dest) const override;
  // Copies the values of source but its ASS style name, render resolution and
  // modified flag; the default flag goes through its setter. False without source.
  bool merge(const TTypeSettingEntry* source);
  // The nearest of text, outline, shadow and secondary colour (ties keep the earlier).
  TBGRA NearestColor(TBGRA Source) const;
  // Another style of the collection has that name (case ignored, Unicode rules).
  bool StyleExist(std::string_view aName) const;

  // --- forms
  // The ASS "Style:" line (the standard 23 fields, names made safe).
  std::string build_ass_style_line() const;
  TLogJson ToJSON() const;
  // False for no object or another class name. Otherwise every key is read
  // (missing ones as 0, false or empty) without reports; a colour that does
  // not read raises "Invalid color definition: ..." and changes nothing.
  bool LoadFromJSON(const TLogJson* aJS);
  std::string ToString() const;
  void ToStringList(TStringList& StrLst) const;
  std::vector<std::string> ToStringArray() const;
  TLogTextArray ToLogTextArray() const;

 private:
  friend class TTypeSettingList;
  static float opacity_of(TBGRA color);
  void set_color(TBGRA& field, TBGRA value, const char* prop);
  void set_opacity(TBGRA& field, float percent, const char* prop);
  void set_color_text(TBGRA& field, const std::string& text, const char* prop);
  TTypeSettingList* style_list() const;
  // Copies every field the JSON form holds, without reports (font fields raw).
  void copy_json_fields(const TTypeSettingEntry& from);

  EAlignment FAlign = EAlignment::BOTTOM_CENTER;
  TBGRA FTextColor;
  TBGRA FOutlineColor;
  TBGRA FSecondaryColor;
  TBGRA FShadowColor;
  std::string FName;
  std::string FAssStyleName;
  std::string FCharsetName;
  double FShadowOffset = 0;
  bool FOpaqueBox = false;
  double FAngle = 0;
  double FScaleX = 0;
  double FOutlineSize = 0;
  int16_t FLineBreak = 0;
  double FScaleY = 0;
  std::unique_ptr<TQELFont> FFont;
  EAlignment FShadowAlign = EAlignment::BOTTOM_RIGHT;
  E_Wrap_Style FWrapStyle = E_Wrap_Style::WS_SMART_EVEN;
  int16_t FLeftMargin = 0;
  double FCharSpacing = 0;
  double FLineSpacing = 0;
  int16_t FVertMargin = 0;
  int16_t FRightMargin = 0;
  bool FFullConnexity = false;
  std::atomic<bool> FModified{false};
  int16_t FRenderResX = 0;
  int16_t FRenderResY = 0;
  float FRescaleX = 1;
  float FRescaleY = 1;
  int32_t FAntiAlias = 0;
  double FShadowRadius = 0;
  int32_t FShadowSharpness = 0;
  mutable bool FDefault_style = false;
  double FBlur = 0;
  // Guarded by FMonitor: the handler, the update depth and the collected names.
  mutable std::recursive_mutex FMonitor;
  TEntryModifiedEvent FOnChanged;
  int32_t FUpdating = 0;
  std::string FModifiedProps;
};

// What a style list holds.
enum ETypeSettingListType : uint8_t {
  TYPESETTINGS_UNDEFINED,
  TYPESETTINGS_SUBTITLE_TEMPLATE,
  TYPESETTINGS_SUBTITLE_TRACK,
  TYPESETTINGS_SSA_TRACK,
  TYPESETTINGS_GRAPHIC_TEMPLATE,
  TYPESETTINGS_GRAPHIC,
};
QEL_ENUM(ETypeSettingListType, TYPESETTINGS_UNDEFINED, TYPESETTINGS_SUBTITLE_TEMPLATE, TYPESETTINGS_SUBTITLE_TRACK,
         TYPESETTINGS_SSA_TRACK, TYPESETTINGS_GRAPHIC_TEMPLATE, TYPESETTINGS_GRAPHIC);

// ---------------------------------------------------------------------------
// The text styles of one user of text, in insertion order; owns them.
class TTypeSettingList : public TCollection {
  QEL_CLASS(TTypeSettingList, TCollection)

 public:
  TTypeSettingList();

  // A new style with its defaults and a default name.
  TTypeSettingEntry* Add();
  // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
  TTypeSettingEntry* GetSettings(int Index) const;
  // The last style of that name (ASCII case ignored); null when none.
  TTypeSettingEntry* GetSettingOf(std::string_view Name) const;
  // Searches from the last style down; I ends at -1 when none.
  bool FindSettingIndex(std::string_view Name, int& I) const;
  // The first style of that name; TypeSetting becomes null when none.
  bool FindByName(std::string_view aName, TTypeSettingEntry*& TypeSetting) const;
  // The first style whose AssStyleName (as read) matches; TypeSetting untouched when none.
  bool FindByAss(std::string_view AssStyleName, TTypeSettingEntry*& TypeSetting) const;
  // Found, or a new style named (and ASS-named) by the argument; always true.
  bool FindOrAddByName(std::string_view aName, TTypeSettingEntry*& TypeSetting);
  bool FindOrAddByAss(std::string_view AssStyleName, TTypeSettingEntry*& TypeSetting);
  TTypeSettingEntry* GetUsedSetting(std::string_view Name, bool aCreateIfNotExists);
  bool StyleExists(std::string_view aName) const;

  // The first style flagged default; else the first style; an empty list
  // gains a "Default" style.
  TTypeSettingEntry* default_style();
  // Flags Value alone (null clears every flag), unreported.
  void set_default_style(TTypeSettingEntry* Value);
  std::string default_style_name();
  void set_default_style_name(std::string_view Name);

  void Merge(TTypeSettingList* Source);
  void Merge(const TTypeSettingEntry* Source);
  // Copies each source style over this list's style of the same name.
  void override_duplicates(const TTypeSettingList* Source);
  // Every font size times factor, rounded (halves to even), through the font.
  void adjust_size(double factor);
  void make_path_absolute(std::string_view load_path);
  void make_path_relative(std::string_view load_path);
  // The number of styles with a font file; their names go to Fl when given.
  int Build_File_List(TStringList* Fl) const;
  // Takes the list type and copies of the source's styles; the source must be
  // a style list (EConvertError otherwise).
  void Assign(const TCollection& Source) override;

  void ClearModified();
  // Some style is modified.
  bool Modified() const;
  ETypeSettingListType list_type() const { return Flist_type; }
  void set_list_type(ETypeSettingListType value) { Flist_type = value; }
  std::vector<TTypeSettingEntry*> ToArray() const;
  // Set before styles report from other threads.
  TEntryModifiedEvent OnChanged;

 protected:
  void Notify(TCollectionItem& item, ECollectionNotification action) override;

 private:
  friend class TTypeSettingEntry;
  // A style's unbatched report.
  void entry_changed(TTypeSettingEntry* sender, const std::string& props);
  TTypeSettingEntry* at(int index) const { return static_cast<TTypeSettingEntry*>(Items(index)); }

  std::atomic<bool> FModified{false};
  ETypeSettingListType Flist_type = TYPESETTINGS_UNDEFINED;
};

// A named style list (the styles of one menu template).
class TTypeSettingLisOverride : public TCollectionItem {
  QEL_CLASS(TTypeSettingLisOverride, TCollectionItem)

 public:
  TTypeSettingLisOverride();
  ~TTypeSettingLisOverride() override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TTypeSettingList* TypeSettingList() const { return FTypeSettingList.get(); }
  // The list is owned for the item's whole life: writing copies the styles of value.
  void SetTypeSettingList(TTypeSettingList* value);
  // Name and a copy of the style list; EConvertError for another destination.
  void AssignTo(TCollectionItem& Dest) const override;

 private:
  std::string FName;
  std::unique_ptr<TTypeSettingList> FTypeSettingList;
};

// Named style lists, keyed by the menu template's file name.
class TTypeSettingsOverrides : public TCollection {
  QEL_CLASS(TTypeSettingsOverrides, TCollection)

 public:
  explicit TTypeSettingsOverrides(TObject* AOwner = nullptr);
  TObject* Owner() const { return FOwner; }
  TTypeSettingLisOverride* Add();
  // The first item of that name (ASCII case ignored); tsOverrides null when none.
  bool GetTypeSettingListOverride(std::string_view Name, TTypeSettingLisOverride*& tsOverrides) const;
  bool GetTypeSettingList(std::string_view Name, TTypeSettingList*& vTsList) const;

 private:
  TObject* FOwner = nullptr;  // not owned
};

// ---------------------------------------------------------------------------
// ASS script texts

// One extra line of the script-info section ("key: value").
struct Tass_KeyValue {
  std::string key;
  std::string value;
};

// The style field names of the libass vocabulary.
enum class ASS_Style_Props : uint8_t {
  ASS_Style_Name, ASS_Style_FontName, ASS_Style_PrimaryColour, ASS_Style_SecondaryColour, ASS_Style_OutlineColour,
  ASS_Style_BackColour, ASS_Style_FontSize, ASS_Style_Bold, ASS_Style_Italic, ASS_Style_Underline,
  ASS_Style_StrikeOut, ASS_Style_treat_fontname_as_pattern, ASS_Style_BorderStyle, ASS_Style_Alignment,
  ASS_Style_MarginL, ASS_Style_MarginR, ASS_Style_MarginV, ASS_Style_ShadowAlignment, ASS_Style_Shadow,
  ASS_Style_ScaleX, ASS_Style_ScaleY, ASS_Style_Spacing, ASS_Style_Angle, ASS_Style_Outline, ASS_Style_Blur,
};
struct ASS_Style_Props_Rec {
  ASS_Style_Props P;
  std::string_view S;
};
extern const std::array<ASS_Style_Props_Rec, 25> ass_style_prop_names;

// A name made safe for ASS text and libass styles: CR and LF become blanks
// (they would start new script lines) and "," becomes ";" (it would shift the
// fields of a style line).
std::string ass_safe_name(std::string_view name);

// The script head: script info (with the pairs), "WrapStyle" of the default
// style, "ScaledBorderAndShadow: yes", the styles of the list (a default style
// without one) and the events' format line; every line ends with CR LF.
std::string build_ass_script_header(TTypeSettingList* list, const std::vector<Tass_KeyValue>& pairs);

}  // namespace qel

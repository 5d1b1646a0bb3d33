// Record and class types described for the reflection, record-stream and
// object-store tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/U_enhanced_collections.h"
#include "core/rtl_classes.h"
#include "core/rtl_reflection.h"

namespace qel {

enum ELogKindT : uint8_t { LK_DEBUG, LK_VERBOSE, LK_INFO, LK_WARNING, LK_ERROR };
QEL_ENUM(ELogKindT, LK_DEBUG, LK_VERBOSE, LK_INFO, LK_WARNING, LK_ERROR);

enum class EShade : int32_t { shLight, shMedium, shDark };
QEL_ENUM(EShade, shLight, shMedium, shDark);

using TLogKinds = TSet<ELogKindT, uint8_t>;

struct TPlainPoint {  // no managed field: stored whole
  int32_t x = 0;
  int16_t y = 0;
  uint8_t z = 0;
  uint8_t w = 0;
};
QEL_RECORD(TPlainPoint, 8) { return {QEL_F(x), QEL_F(y), QEL_F(z), QEL_F(w)}; }

struct TInnerRec {
  int32_t a = 0;
  std::string s;
};
QEL_RECORD(TInnerRec, 8) { return {QEL_F(a), QEL_F(s)}; }

struct TSampleRec {
  char header[8] = {};  // no description: raw bytes
  int32_t i32 = 0;
  int16_t i16 = 0;
  uint8_t u8 = 0;
  bool flag = false;
  ELogKindT kind = LK_DEBUG;
  TLogKinds kinds;
  EShade shade = EShade::shLight;
  double d = 0;
  float f = 0;
  int64_t big = 0;
  char16_t wc = 0;
  TShortString<15> ss;
  std::string ansi;
  std::string text;
  std::string wide;
  TVariant var;
  std::array<int32_t, 3> arr{};
  std::array<std::string, 2> sarr;
  TPlainPoint plain;
  TInnerRec inner;
  std::vector<int16_t> vec;
  std::vector<std::string> names;
  std::vector<TInnerRec> inners;
};
QEL_RECORD(TSampleRec, 200) {
  return {QEL_RAW(header), QEL_F(i32),  QEL_F(i16),  QEL_F(u8),   QEL_F(flag),  QEL_F(kind),
          QEL_F(kinds),    QEL_F(shade), QEL_F(d),    QEL_F(f),    QEL_F(big),   QEL_F(wc),
          QEL_F(ss),       QEL_F_AS(ansi, ansi_string_type()),      QEL_F(text),
          QEL_F_AS(wide, wide_string_type()),  QEL_F(var),  QEL_F(arr), QEL_F(sarr), QEL_F(plain),
          QEL_F(inner),    QEL_F(vec),  QEL_F(names), QEL_F(inners)};
}

// A filled sample with a value in every field.
TSampleRec make_sample();

// A message with an 8-character header that has no description.
struct TMessageRec {
  char magic[8] = {'Q', 'E', 'L', 'I', 'N', 'S', 'T', 'M'};
  int32_t code = 0;
  std::string text;
};
QEL_RECORD(TMessageRec, 16) { return {QEL_RAW(magic), QEL_F(code), QEL_F(text)}; }

// Classes with published properties.
class TShape : public TObject {
  QEL_CLASS(TShape, TObject)

 public:
  int32_t Width = 0;
  bool Enabled = false;
  std::string Caption;
  const std::string& GetCaption() const { return Caption; }
  void SetCaption(const std::string& v) { Caption = v; }
};

class TFancyShape : public TShape {
  QEL_CLASS(TFancyShape, TShape)

 public:
  double Ratio = 0;
  int64_t Big = 0;
  TLogKinds Kinds;
  EShade Shade = EShade::shLight;
  int32_t Hidden = 0;  // not published
  int32_t ReadOnly = 0;
  TShape* Child = nullptr;  // owned by the test
  TInnerRec Inner;
};

class TItemT : public TCollectionItem {
  QEL_CLASS(TItemT, TCollectionItem)

 public:
  int32_t A = 0;
};

class TItemsT : public TGenericCollection<TItemT> {
  QEL_CLASS(TItemsT, TCollection)
};

class THolder : public TObject {
  QEL_CLASS(THolder, TObject)

 public:
  int32_t Tag = 0;
  TItemsT Items;
  TStringList Lines;
  // Owned sub-objects: the setters keep them (a restore writes into them).
  TItemsT* GetItems() const { return const_cast<TItemsT*>(&Items); }
  void SetItems(TItemsT*) {}
  TStringList* GetLines() const { return const_cast<TStringList*>(&Lines); }
  void SetLines(TStringList*) {}
};

}  // namespace qel

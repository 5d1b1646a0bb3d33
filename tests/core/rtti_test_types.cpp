#include "rtti_test_types.h"

namespace qel {

QEL_CLASS_PROPS(TShape) { return {QEL_P(Width), QEL_P(Enabled), QEL_PGS(Caption, GetCaption, SetCaption)}; }
QEL_CLASS_PROPS(TFancyShape) {
  return {QEL_P(Ratio), QEL_P(Big), QEL_P(Kinds), QEL_P(Shade), QEL_P_RO(ReadOnly), QEL_P(Child), QEL_P(Inner)};
}
QEL_CLASS_PROPS(TItemT) { return {QEL_P(A)}; }
QEL_CLASS_PROPS(TItemsT) { return {}; }
QEL_CLASS_PROPS(THolder) { return {QEL_P(Tag), QEL_PGS(Items, GetItems, SetItems), QEL_PGS(Lines, GetLines, SetLines)}; }

TSampleRec make_sample() {
  TSampleRec r;
  std::memcpy(r.header, "HDR-0001", 8);
  r.i32 = -123456;
  r.i16 = -2;
  r.u8 = 250;
  r.flag = true;
  r.kind = LK_WARNING;
  r.kinds.add(LK_DEBUG).add(LK_ERROR);
  r.shade = EShade::shDark;
  r.d = 3.25;
  r.f = -1.5f;
  r.big = -(int64_t{1} << 40);
  r.wc = u'\u00e9';
  r.ss.assign("short");
  r.ansi = std::string("raw\xff\x01", 5);
  r.text = "caf\xc3\xa9 \xe2\x82\xac";
  r.wide = "wide \xf0\x9f\x8e\xac";
  r.var = std::string("variant");
  r.arr = {1, -2, 3};
  r.sarr = {"one", ""};
  r.plain = {7, -8, 9, 10};
  r.inner = {42, "inner"};
  r.vec = {5, -6, 7};
  r.names = {"a", "bc", ""};
  r.inners = {{1, "x"}, {2, "yy"}};
  return r;
}

}  // namespace qel

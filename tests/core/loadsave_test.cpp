#include "core/loadsave_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "python_judge.h"
#include "rtti_test_types.h"

namespace qel {
namespace {

std::vector<uint8_t> bytes_of(TMemoryStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

TMemoryStream stream_of(const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}

struct Fancy {
  TShape child;
  TFancyShape shape;
  Fancy() {
    shape.Width = 640;
    shape.Enabled = true;
    shape.Caption = "it's";
    shape.Ratio = 1.75;
    shape.Big = -(int64_t{1} << 50);
    shape.Kinds.add(LK_VERBOSE).add(LK_ERROR);
    shape.Shade = EShade::shMedium;
    shape.Hidden = 9;
    shape.ReadOnly = 4;
    shape.Inner = {12, "rec"};
    child.Width = 3;
    child.Caption = "child";
    shape.Child = &child;
  }
};

struct Holder {
  THolder h;
  Holder() {
    h.Tag = 7;
    h.Items.Add()->A = 1;
    h.Items.Add()->A = 2;
    h.Items.Add()->A = 3;
    h.Lines.Add("first");
    h.Lines.Add("sec\"ond\\");
    h.Lines.Add("");
  }
};

TEST(ObjectStore, CloneRestoresPublishedWritablePropertiesOnly) {
  Fancy src;
  TLoadSave store;
  EXPECT_EQ(0, store.read_class("TFancyShape", 0, &src.shape));
  TShape child2;
  TFancyShape copy;
  copy.Child = &child2;
  copy.Hidden = -1;
  copy.ReadOnly = -1;
  ASSERT_TRUE(store.write_class("TFancyShape", 0, &copy));
  EXPECT_EQ(640, copy.Width);
  EXPECT_TRUE(copy.Enabled);
  EXPECT_EQ("it's", copy.Caption);
  EXPECT_EQ(1.75, copy.Ratio);
  EXPECT_EQ(src.shape.Big, copy.Big);
  EXPECT_EQ(src.shape.Kinds, copy.Kinds);
  EXPECT_EQ(EShade::shMedium, copy.Shade);
  EXPECT_EQ(12, copy.Inner.a);
  EXPECT_EQ("rec", copy.Inner.s);
  EXPECT_EQ(&child2, copy.Child);  // the property keeps its object
  EXPECT_EQ(3, child2.Width);
  EXPECT_EQ("child", child2.Caption);
  EXPECT_EQ(-1, copy.Hidden);    // not published
  EXPECT_EQ(-1, copy.ReadOnly);  // read-only
  EXPECT_FALSE(store.write_class("TFancyShape", 1, &copy));
}

TEST(ObjectStore, ComparisonAndModificationFollowTheObject) {
  Fancy src;
  TLoadSave store;
  EXPECT_FALSE(store.is_modified());
  store.read_class("TFancyShape", 0, &src.shape);
  EXPECT_TRUE(store.same_class("TFancyShape", 0, &src.shape));
  EXPECT_FALSE(store.is_modified());
  src.shape.Hidden = 100;  // not published: no change seen
  EXPECT_FALSE(store.is_modified());
  src.child.Width = 4;  // a nested object's property
  EXPECT_TRUE(store.is_modified());
  src.child.Width = 3;
  src.shape.Inner.s = "other";
  EXPECT_TRUE(store.is_modified());
  src.shape.Inner.s = "rec";
  src.shape.Ratio = 1.7500001;
  EXPECT_FALSE(store.same_class("TFancyShape", 0, &src.shape));
  EXPECT_FALSE(store.same_class("TFancyShape", 5, &src.shape));
  TShape other;
  EXPECT_FALSE(store.same_class("TFancyShape", 0, &other));
  EXPECT_EQ(0, store.remove_class(&src.shape));
  EXPECT_EQ(-1, store.remove_class(&src.shape));
  EXPECT_EQ(0, store.RootCount());
}

TEST(ObjectStore, RootsAreReusedByNameAndId) {
  TShape a, b;
  a.Width = 1;
  b.Width = 2;
  TLoadSave store;
  EXPECT_EQ(0, store.read_class("TShape", 0, &a));
  EXPECT_EQ(0, store.read_class("TShape", 0, &b));  // replaces the first capture
  EXPECT_EQ(1, store.read_class("TShape", 1, &a));
  EXPECT_EQ(2, store.RootCount());
  TShape out;
  store.write_class("TShape", 0, &out);
  EXPECT_EQ(2, out.Width);
}

TEST(ObjectStore, EmptyObjectPropertyIsAnEmptyNodeAndIsLeftAlone) {
  TFancyShape shape;  // Child is empty
  TLoadSave store;
  store.read_class("TFancyShape", 0, &shape);
  TsavedClass* child = store.Root(0)->find_class("Child", -1);
  ASSERT_NE(nullptr, child);
  EXPECT_EQ(0, child->value_type());
  EXPECT_FALSE(store.is_modified());
  TShape keep;
  keep.Width = 11;
  TFancyShape target;
  target.Child = &keep;
  store.write_class("TFancyShape", 0, &target);
  EXPECT_EQ(&keep, target.Child);
  EXPECT_EQ(11, keep.Width);

  // In the binary form the empty node is a 16-byte record with its name.
  TMemoryStream m;
  store.SaveToStream(m, sst_binary);
  TLoadSave back;
  m.SetPosition(0);
  EXPECT_GT(back.LoadFromStream(m), 0);
  ASSERT_NE(nullptr, back.Root(0)->find_value("Child", -1));
  EXPECT_EQ(0, back.Root(0)->find_value("Child", -1)->value_type());
  EXPECT_TRUE(back.same_class("TFancyShape", 0, &shape));
}

TEST(ObjectStore, CollectionsAndStringListsRoundTrip) {
  Holder src;
  TLoadSave store;
  store.read_class("THolder", 0, &src.h);
  THolder copy;
  copy.Lines.Add("old");
  store.write_class("THolder", 0, &copy);
  EXPECT_EQ(7, copy.Tag);
  ASSERT_EQ(3, copy.Items.Count());
  EXPECT_EQ(2, copy.Items.GetItem(1)->A);
  EXPECT_EQ(src.h.Lines.Lines(), copy.Lines.Lines());
  EXPECT_TRUE(store.same_class("THolder", 0, &copy));
  copy.Items.Delete(0);
  EXPECT_FALSE(store.same_class("THolder", 0, &copy));
  EXPECT_TRUE(store.same_class("THolder", 0, &src.h));
  src.h.Lines.Add("more");
  EXPECT_TRUE(store.is_modified());
}

TEST(ObjectStore, StringListLineEndingInZerosComparesAsStored) {
  // Trailing zero characters are not stored; a line that had them (one loaded
  // from damaged bytes, say) still equals its own capture.
  Holder src;
  src.h.Lines.Add(std::string("th\x01\0\0", 5));
  TLoadSave store;
  store.read_class("THolder", 0, &src.h);
  EXPECT_TRUE(store.same_class("THolder", 0, &src.h));
  THolder copy;
  store.write_class("THolder", 0, &copy);
  EXPECT_EQ("th\x01", copy.Lines.Strings(copy.Lines.Count() - 1));
  EXPECT_TRUE(store.same_class("THolder", 0, &copy));
}

TEST(ObjectStore, StoredValuesConvertOnlyBetweenEqualKindsAndSizes) {
  TShape s;
  s.Width = 9;
  TLoadSave store;
  store.read_class("TShape", 0, &s);
  TSavedValue* width = store.Root(0)->find_value("width", 0);
  ASSERT_NE(nullptr, width);
  width->set_word(5);  // a 2-byte integer
  TShape out;
  out.Width = 77;
  store.write_class("TShape", 0, &out);
  EXPECT_EQ(77, out.Width);

  // Typed reads widen or narrow ordinals.
  TSavedValue v(nullptr, "v", 0, vsrc_props);
  v.set_ord64(0x1122334455667788ull);
  uint32_t o32 = 0;
  uint16_t o16 = 0;
  uint8_t o8 = 0;
  double d = 0;
  EXPECT_TRUE(v.get_ord32(o32));
  EXPECT_EQ(0x55667788u, o32);
  EXPECT_TRUE(v.get_word(o16));
  EXPECT_EQ(0x7788, o16);
  EXPECT_TRUE(v.get_byte(o8));
  EXPECT_EQ(0x88, o8);
  EXPECT_FALSE(v.get_double(d));
  std::string text;
  EXPECT_FALSE(v.get_string(text));

  // An empty stored 8-bit string equals any 8-bit string.
  TSavedValue empty(nullptr, "s", 0, vsrc_fields);
  const std::string nothing, something = "abc";
  empty.set_value(*ansi_string_type(), &nothing);
  EXPECT_TRUE(empty.same_value(*ansi_string_type(), &something));
  char buf[2];
  int32_t size = 2;
  TSavedValue bin(nullptr, "b", 0, vsrc_fields);
  bin.set_binary("xyz", 3);
  EXPECT_FALSE(bin.get_binary(buf, size));
  EXPECT_EQ(3, size);
}

TEST(ObjectStore, RecordsCaptureRestoreAndCompareFieldByField) {
  TSampleRec in = make_sample();
  TLoadSave store;
  EXPECT_EQ(0, store.read_record("TSampleRec", 0, &in, type_of<TSampleRec>()));
  EXPECT_EQ(-1, store.read_record("x", 0, &in, type_of<int32_t>()));
  EXPECT_FALSE(store.is_modified());
  in.d = 2;
  EXPECT_TRUE(store.is_modified());
  in.d = 3.25;
  TSampleRec out;
  ASSERT_TRUE(store.write_record("TSampleRec", 0, &out, type_of<TSampleRec>()));
  EXPECT_EQ(0, std::memcmp(out.header, "HDR-0001", 8));
  EXPECT_EQ(in.i32, out.i32);
  EXPECT_EQ(in.kinds, out.kinds);
  EXPECT_EQ(in.ss.str(), out.ss.str());
  EXPECT_EQ(in.text, out.text);
  EXPECT_EQ(in.arr, out.arr);
  EXPECT_EQ(in.inner.s, out.inner.s);
  EXPECT_EQ(in.vec, out.vec);
  EXPECT_EQ(in.plain.y, out.plain.y);
  EXPECT_TRUE(store.same_record("TSampleRec", 0, &out, type_of<TSampleRec>()));
  out.vec.push_back(1);
  EXPECT_FALSE(store.same_record("TSampleRec", 0, &out, type_of<TSampleRec>()));
  EXPECT_TRUE(store.is_modified());  // the store now follows the record it wrote

  TsavedClass node(nullptr, "p", 0, vsrc_root);
  TPlainPoint p{1, 2, 3, 4}, q;
  node.read_record(&p, *type_of<TPlainPoint>(), true);
  ASSERT_EQ(1, node.SubCount());
  EXPECT_EQ("blob", node.SubValue(0)->Name());
  EXPECT_EQ(-1, node.SubValue(0)->Id());
  node.restore_record(&q, *type_of<TPlainPoint>());
  EXPECT_EQ(0, std::memcmp(&p, &q, sizeof p));
}

// An object that lists owned items through the class enumerator hook.
class TListOwner : public TObject, public ILoadSave_class_enum, public ILoadSave_Load {
  QEL_CLASS(TListOwner, TObject)

 public:
  std::vector<std::unique_ptr<TShape>> shapes;
  int loads = 0;
  int enum_count() override { return static_cast<int>(shapes.size()); }
  void enum_clear() override { shapes.clear(); }
  void enum_add(TsavedClass&, const std::string&, int32_t, TObject*& item) override {
    shapes.push_back(std::make_unique<TShape>());
    item = shapes.back().get();
  }
  void enum_get(TsavedClass&, int index, std::string& name, int32_t& id, TObject*& item) override {
    name = "shape";
    id = index + 100;
    item = shapes[static_cast<size_t>(index)].get();
  }
  void before_load(TsavedClass&) override { ++loads; }
  void after_load(TsavedClass&) override { ++loads; }
};
QEL_CLASS_PROPS(TListOwner) { return {}; }

TEST(ObjectStore, EnumeratorHooksCaptureAndRecreateItems) {
  TListOwner src;
  for (int w : {5, 6}) {
    src.shapes.push_back(std::make_unique<TShape>());
    src.shapes.back()->Width = w;
  }
  TLoadSave store;
  store.read_class("TListOwner", 0, &src);
  EXPECT_EQ(2, store.Root(0)->range_count(vsrc_class_enum));
  EXPECT_EQ(101, store.Root(0)->SubValue(1)->Id());
  TListOwner copy;
  store.write_class("TListOwner", 0, &copy);
  ASSERT_EQ(2u, copy.shapes.size());
  EXPECT_EQ(6, copy.shapes[1]->Width);
  EXPECT_EQ(2, copy.loads);
  EXPECT_TRUE(store.same_class("TListOwner", 0, &copy));
  copy.shapes.pop_back();
  EXPECT_FALSE(store.same_class("TListOwner", 0, &copy));
}

// ---- storage forms ----------------------------------------------------------

void expect_same_tree(const TSavedValue& a, const TSavedValue& b) {
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_EQ(a.source(), b.source());
  EXPECT_EQ(a.value_type(), b.value_type());
  EXPECT_EQ(a.value(), b.value()) << a.getname_path();
  ASSERT_EQ(a.is_class(), b.is_class()) << a.getname_path();
  if (!a.is_class()) return;
  const auto& ca = static_cast<const TsavedClass&>(a);
  const auto& cb = static_cast<const TsavedClass&>(b);
  ASSERT_EQ(ca.SubCount(), cb.SubCount()) << a.getname_path();
  for (int i = 0; i < ca.SubCount(); ++i) expect_same_tree(*ca.SubValue(i), *cb.SubValue(i));
}

class StoreForms : public ::testing::Test {
 protected:
  void SetUp() override {
    store.set_app_name("tests");
    store.set_app_version("1.2.3");
    store.read_class("TFancyShape", 0, &fancy.shape);
    store.read_class("THolder", 3, &holder.h);
    sample = make_sample();
    store.read_record("TSampleRec", -2, &sample, type_of<TSampleRec>());
  }
  Fancy fancy;
  Holder holder;
  TSampleRec sample;
  TLoadSave store;
};

TEST_F(StoreForms, EachBinaryFormLoadsBackTheSameTree) {
  for (ESaveFormat form : {sst_binary, sst_ebml, sst_bzip}) {
    SCOPED_TRACE(int(form));
    TMemoryStream m;
    const int64_t written = store.SaveToStream(m, form);
    EXPECT_EQ(form, store.save_format());
    if (form != sst_bzip) {
      EXPECT_EQ(m.GetSize(), written);
    }
    TLoadSave back;
    m.SetPosition(0);
    EXPECT_EQ(m.GetSize(), back.LoadFromStream(m));
    EXPECT_EQ(form, back.save_format());
    EXPECT_EQ("tests", back.app_name());
    EXPECT_EQ("1.2.3", back.app_version());
    EXPECT_EQ(store.save_date(), back.save_date());
    ASSERT_EQ(store.RootCount(), back.RootCount());
    for (int i = 0; i < store.RootCount(); ++i) expect_same_tree(*store.Root(i), *back.Root(i));
    THolder h;
    back.write_class("THolder", 3, &h);
    EXPECT_EQ(3, h.Items.Count());
    EXPECT_TRUE(back.same_class("THolder", 3, &holder.h));
  }
}

TEST_F(StoreForms, LoadingReplacesRootsOfTheSameNameAndKeepsOthers) {
  TMemoryStream m;
  store.SaveToStream(m, sst_ebml);
  TLoadSave target;
  TShape keep;
  target.read_class("Other", 0, &keep);
  THolder empty;
  target.read_class("THolder", 3, &empty);
  m.SetPosition(0);
  target.LoadFromStream(m);
  EXPECT_EQ(4, target.RootCount());
  EXPECT_EQ("Other", target.Root(0)->Name());
  EXPECT_TRUE(target.same_class("THolder", 3, &holder.h));
}

TEST_F(StoreForms, EmptyStoreInBinaryForm) {
  TLoadSave empty;
  empty.set_app_name("ab");
  empty.set_app_version("");
  TMemoryStream m;
  EXPECT_EQ(16 + 8 + 4 + 2 + 4 + 4, empty.SaveToStream(m, sst_binary));
  const auto b = bytes_of(m);
  EXPECT_EQ("qel_savefile_bin", std::string(b.begin(), b.begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>({2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}),
            std::vector<uint8_t>(b.begin() + 24, b.end()));
  TLoadSave back;
  m.SetPosition(0);
  back.LoadFromStream(m);
  EXPECT_EQ(0, back.RootCount());
  EXPECT_EQ(0, empty.SaveToStream(m, static_cast<ESaveFormat>(4)));
}

TEST_F(StoreForms, TextFormListsSectionsAndValues) {
  TMemoryStream m;
  store.SaveToStream(m, sst_text);
  const auto b = bytes_of(m);
  const std::string text(b.begin(), b.end());
  EXPECT_EQ(0, text.rfind("\xEF\xBB\xBF[qel_savet]\r\napp_name=\"tests\"\r\napp_version=\"1.2.3\"\r\nsave_date=", 0));
  for (const char* line : {"\r\n[TFancyShape]\r\nClassName=TFancyShape\r\n", "\r\nWidth=640\r\n",
                           "\r\nCaption=\"it's\"\r\n", "\r\nRatio=1.75\r\n", "\r\nBig=-1125899906842624\r\n",
                           "\r\n[TFancyShape.Child]\r\nClassName=TShape\r\n", "\r\nKinds=18\r\n",
                           "\r\n[THolder.Items.col<1>]\r\nClassName=TItemT\r\n", "\r\nstr<0>=\"first\"\r\n",
                           "\r\nstr<1>=\"sec\"\"ond\\\\\"\r\n", "\r\nstr<2>=\"\"\r\n",
                           "\r\n[TSampleRec]\r\nRecordName=TSampleRec\r\n", "\r\n{bin}header=4844522D30303031\r\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  }
  TLoadSave back;
  m.SetPosition(0);
  EXPECT_EQ(16, back.LoadFromStream(m));
  EXPECT_EQ(sst_text, back.save_format());
  EXPECT_EQ(0, back.RootCount());
}

TEST(StoreText, QuotingAndPathsOfHandBuiltNodes) {
  TLoadSave store;
  TsavedClass* root = store.root_for("Root", 0);
  root->add_string("s", 0, vsrc_props, "x\r\ny\n\rz\rw\nq\"\\");
  root->add_ord32("n", 0, vsrc_props, 0xFFFFFFFFu);
  root->add_ord64("big", 0, vsrc_props, ~uint64_t{0});
  root->add_double("d", 0, vsrc_props, 0.1);
  root->add_binary("raw", 0, vsrc_props, "\x01\xAB", 2);
  TsavedClass* item = root->add_object("item", 4, vsrc_class_enum, nullptr);
  EXPECT_EQ("Root.item", item->getname_path());
  TMemoryStream m;
  store.SaveToStream(m, sst_text);
  std::string text(static_cast<size_t>(m.GetSize()), '\0');
  m.SetPosition(0);
  m.ReadBuffer(text.data(), m.GetSize());
  for (const char* line : {"\r\ns=\"x\\ny\\nz\\nw\\nq\"\"\\\\\"\r\n", "\r\nn=4294967295\r\n", "\r\nbig=-1\r\n",
                           "\r\nd=0.1\r\n", "\r\n{bin}raw=01AB\r\n", "\r\n[item]\r\n"}) {
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  }
}

TEST_F(StoreForms, ZipFormInflatesToTheEbmlForm) {
  TMemoryStream zip, ebm;
  store.SaveToStream(zip, sst_bzip);
  store.SaveToStream(ebm, sst_ebml);
  const std::string zname = test::temp_file_name("store.zip"), ename = test::temp_file_name("store.ebm");
  for (auto [name, s] : {std::pair{zname, &zip}, std::pair{ename, &ebm}}) {
    const auto b = bytes_of(*s);
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  int status = 0;
  const std::string out = test::run_python_reader({"zip", zname, ename}, status);
  EXPECT_EQ(0, status) << out;
  EXPECT_EQ("zip matches ebml\n", out);
  std::remove(zname.c_str());
  std::remove(ename.c_str());
}

TEST_F(StoreForms, FilesAreReplacedWholeAndDamageIsReported) {
  const std::string name = test::temp_file_name("store.bin");
  store.set_save_format(sst_binary);
  ASSERT_TRUE(store.SaveToFile(name));
  TLoadSave back;
  ASSERT_TRUE(back.LoadFromFile(name));
  EXPECT_EQ(3, back.RootCount());

  // Cut in the middle of a node.
  TMemoryStream m;
  store.SaveToStream(m, sst_binary);
  auto b = bytes_of(m);
  b.resize(b.size() / 2);
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  TLoadSave cut;
  EXPECT_FALSE(cut.LoadFromFile(name));
  EXPECT_EQ("Read error: Invalid data found", cut.error_msg());
  EXPECT_FALSE(cut.LoadFromFile(name + ".missing"));

  EXPECT_FALSE(store.SaveToFile(test::temp_file_name("no/such/dir/x")));
  EXPECT_FALSE(store.error_msg().empty());
  std::remove(name.c_str());
}

TEST_F(StoreForms, UnknownFormLeavesThePositionAndTrailingBytesAreReported) {
  const std::string junk = "xxxxyyyyzzzzwwwwqqqq";
  TMemoryStream m;
  m.WriteBuffer(junk.data(), static_cast<int64_t>(junk.size()));
  m.SetPosition(2);
  TLoadSave back;
  EXPECT_EQ(0, back.LoadFromStream(m));
  EXPECT_EQ(2, m.GetPosition());

  TMemoryStream bin;
  store.SaveToStream(bin, sst_binary);
  auto b = bytes_of(bin);
  b.insert(b.end(), {1, 2, 3});
  TMemoryStream extra = stream_of(b);
  try {
    back.LoadFromStream(extra);
    ADD_FAILURE() << "trailing bytes accepted";
  } catch (const ELoadSaveError& e) {
    EXPECT_EQ("Error reading save. 3 bytes left.", std::string(e.what()));
  }
  // Bytes that form no node after the last root are left over.
  b.resize(b.size() - 3);
  b[16 + 8 + 4 + 5 + 4 + 5] = 2;  // root count 3 -> 2
  TMemoryStream fewer = stream_of(b);
  try {
    back.LoadFromStream(fewer);
    ADD_FAILURE() << "left-over bytes accepted";
  } catch (const ELoadSaveError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Error reading save. ")) << e.what();
  }
}

TEST_F(StoreForms, DamagedStoresFailCleanly) {
  // Every single-byte change and every cut of each form either loads or
  // raises one of the store's errors.
  std::mt19937 rng(1234);
  for (ESaveFormat form : {sst_binary, sst_ebml, sst_bzip}) {
    TMemoryStream m;
    store.SaveToStream(m, form);
    const auto good = bytes_of(m);
    for (int round = 0; round < 300; ++round) {
      auto b = good;
      const size_t at = rng() % b.size();
      if (round % 3 == 0) {
        b.resize(at);
      } else {
        b[at] = static_cast<uint8_t>(rng());
      }
      TMemoryStream s = stream_of(b);
      TLoadSave back;
      try {
        back.LoadFromStream(s);
      } catch (const Exception&) {
      }
    }
  }
}

TEST_F(StoreForms, ZipCountMustMatchWhatInflates) {
  TMemoryStream m;
  store.SaveToStream(m, sst_bzip);
  const auto good = bytes_of(m);
  uint32_t count;
  std::memcpy(&count, good.data() + 16, 4);
  for (uint32_t wrong : {count - 1, count + 1, 0xFFFFFFFEu, 200u << 20}) {
    auto b = good;
    std::memcpy(b.data() + 16, &wrong, 4);
    TMemoryStream s = stream_of(b);
    TLoadSave back;
    EXPECT_THROW(back.LoadFromStream(s), EReadError) << wrong;
  }
}

TEST_F(StoreForms, AsStringRoundTrips) {
  const std::string text = store.AsString();
  TLoadSave back;
  back.SetAsString(text);
  ASSERT_EQ(3, back.RootCount());
  expect_same_tree(*store.Root(1), *back.Root(1));
}

}  // namespace
}  // namespace qel

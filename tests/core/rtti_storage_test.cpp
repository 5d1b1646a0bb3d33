#include "core/utils_rtti_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hash_lookup3.h"
#include "core/rtl_stream.h"
#include "crypto/crypto_hashes.h"
#include "python_judge.h"
#include "rtti_test_types.h"

namespace qel {

// Two versions of one stored type, to check how a block adapts to field sizes.
struct TWideV {
  int32_t v = 0;
  std::string s;
};
QEL_RECORD_NAMED(TWideV, "TVersioned", 16) { return {QEL_F(v), QEL_F(s)}; }
struct TNarrowV {
  int16_t v = 0;
  std::string s;
};
QEL_RECORD_NAMED(TNarrowV, "TVersioned", 16) { return {QEL_F(v), QEL_F(s)}; }
struct TBigV {
  int64_t v = 0;
  std::string s;
};
QEL_RECORD_NAMED(TBigV, "TVersioned", 16) { return {QEL_F(v), QEL_F(s)}; }
struct TReorderedV {  // same names, other order, one field more
  std::string s;
  int32_t extra = 0;
  int32_t v = 0;
};
QEL_RECORD_NAMED(TReorderedV, "TVersioned", 16) { return {QEL_F(s), QEL_F(extra), QEL_F(v)}; }
struct TFewerV {
  std::string s;
};
QEL_RECORD_NAMED(TFewerV, "TVersioned", 16) { return {QEL_F(s)}; }

struct TStrList {
  std::vector<std::string> items;
  std::vector<TInnerRec> recs;
};
QEL_RECORD(TStrList, 16) { return {QEL_F(items), QEL_F(recs)}; }

struct TBytesRec {
  std::vector<uint8_t> bytes;
  std::string ansi;
};
QEL_RECORD(TBytesRec, 16) { return {QEL_F(bytes), QEL_F_AS(ansi, ansi_string_type())}; }

// Versions of one stored type with arrays that differ.
struct TArrV1 {
  std::array<int32_t, 2> fixed{};
  std::vector<int32_t> list;
  std::string s;
};
QEL_RECORD_NAMED(TArrV1, "TArr", 16) { return {QEL_F(fixed), QEL_F(list), QEL_F(s)}; }
struct TArrLonger {
  std::array<int32_t, 3> fixed{};
  std::vector<int32_t> list;
  std::string s;
};
QEL_RECORD_NAMED(TArrLonger, "TArr", 16) { return {QEL_F(fixed), QEL_F(list), QEL_F(s)}; }
struct TArrOtherItems {
  std::array<int16_t, 2> fixed{};
  std::vector<int64_t> list;
  std::string s;
};
QEL_RECORD_NAMED(TArrOtherItems, "TArr", 16) { return {QEL_F(fixed), QEL_F(list), QEL_F(s)}; }
struct TArrStrings {
  std::array<std::string, 2> fixed;
  std::vector<std::string> list;
  std::string s;
};
QEL_RECORD_NAMED(TArrStrings, "TArr", 16) { return {QEL_F(fixed), QEL_F(list), QEL_F(s)}; }

struct TNestedLists {
  std::vector<std::vector<int32_t>> rows;
};
QEL_RECORD(TNestedLists, 8) { return {QEL_F(rows)}; }
struct TVariantPair {
  std::array<TVariant, 2> pair;
};
QEL_RECORD(TVariantPair, 32) { return {QEL_F(pair)}; }

namespace {

void install_md5() {
  set_record_md5_function([](std::span<const uint8_t> data) {
    std::array<uint8_t, 16> out{};
    auto digest = TMD5::Create()->hash(data);
    std::memcpy(out.data(), digest.data(), 16);
    return out;
  });
}

std::vector<uint8_t> bytes_of(TMemoryStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

TMemoryStream stream_of(const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return s;
}

template <class T>
std::vector<uint8_t> save(const T& v, uint8_t flags) {
  TMemoryStream s;
  save_record_to_stream(v, s, flags);
  return bytes_of(s);
}

template <class T>
std::string load_error(const std::vector<uint8_t>& bytes, uint8_t flags) {
  TMemoryStream s = stream_of(bytes);
  T out;
  try {
    load_record_from_stream(out, s, flags);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

void expect_same(const TSampleRec& a, const TSampleRec& b) {
  EXPECT_EQ(0, std::memcmp(a.header, b.header, 8));
  EXPECT_EQ(a.i32, b.i32);
  EXPECT_EQ(a.i16, b.i16);
  EXPECT_EQ(a.u8, b.u8);
  EXPECT_EQ(a.flag, b.flag);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.kinds, b.kinds);
  EXPECT_EQ(a.shade, b.shade);
  EXPECT_EQ(a.d, b.d);
  EXPECT_EQ(a.f, b.f);
  EXPECT_EQ(a.big, b.big);
  EXPECT_EQ(a.wc, b.wc);
  EXPECT_EQ(a.ss.str(), b.ss.str());
  EXPECT_EQ(a.ansi, b.ansi);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.wide, b.wide);
  EXPECT_EQ(variant_to_text(a.var), variant_to_text(b.var));
  EXPECT_EQ(a.arr, b.arr);
  EXPECT_EQ(a.sarr, b.sarr);
  EXPECT_EQ(0, std::memcmp(&a.plain, &b.plain, sizeof a.plain));
  EXPECT_EQ(a.inner.a, b.inner.a);
  EXPECT_EQ(a.inner.s, b.inner.s);
  EXPECT_EQ(a.vec, b.vec);
  EXPECT_EQ(a.names, b.names);
  ASSERT_EQ(a.inners.size(), b.inners.size());
  for (size_t i = 0; i < a.inners.size(); ++i) {
    EXPECT_EQ(a.inners[i].a, b.inners[i].a);
    EXPECT_EQ(a.inners[i].s, b.inners[i].s);
  }
}

TEST(Lookup3, PublishedVectors) {
  EXPECT_EQ(0xdeadbeefu, hashlittle("", 0, 0));
  EXPECT_EQ(0xbd5b7ddeu, hashlittle("", 0, 0xdeadbeef));
  EXPECT_EQ(0x17770551u, hashlittle("Four score and seven years ago", 30, 0));
  EXPECT_EQ(0xcd628161u, hashlittle("Four score and seven years ago", 30, 1));
}

TEST(RecordSignature, PinnedValuesStayStable) {
  // Any change here breaks every block written before: the kind codes and
  // stated sizes of the sample's fields are part of the stored format.
  EXPECT_EQ(0x1432B639u, record_signature(*type_of<TSampleRec>()));
  EXPECT_EQ(0x9684A043u, record_signature(*type_of<TMessageRec>()));
  EXPECT_NE(record_signature(*type_of<TWideV>()), record_signature(*type_of<TNarrowV>()));
}

TEST(RecordSignature, FirstUntypedFieldRepeatsTheRecordEntry) {
  // A leading field without description hashes as {14, 0, size -0 = 0, count}.
  uint8_t entry[10] = {14, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  uint32_t h = hashlittle(entry, 10, 0);
  h = hashlittle(entry, 10, h);
  uint8_t code[10] = {1, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  h = hashlittle(code, 10, h);
  uint8_t text[10] = {18, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  h = hashlittle(text, 10, h);
  EXPECT_EQ(h, record_signature(*type_of<TMessageRec>()));
}

class RecordStream : public ::testing::Test {
 protected:
  void SetUp() override { install_md5(); }
};

TEST_F(RecordStream, EveryFieldRoundTripsWithEachFlagSet) {
  const TSampleRec in = make_sample();
  for (uint8_t flags : {0, 1, 2, 3, 8, 9, 11}) {
    SCOPED_TRACE(int(flags));
    TMemoryStream s;
    save_record_to_stream(in, s, flags);
    const int64_t end = s.GetPosition();
    s.SetPosition(0);
    TSampleRec out;
    load_record_from_stream(out, s, flags | rlf_field_count);
    EXPECT_EQ(end, s.GetPosition());
    expect_same(in, out);
  }
}

TEST_F(RecordStream, HeaderAndDigestStandWhereTheLayoutSays) {
  const auto b = save(make_sample(), rsf_utf8 | rsf_md5);
  ASSERT_GT(b.size(), 32u);
  EXPECT_EQ(0, std::memcmp(b.data(), "RECH", 4));
  EXPECT_EQ(24, b[4] | (b[5] << 8));  // declared fields
  EXPECT_EQ(1, b[6]);                 // signature follows
  EXPECT_EQ(1, b[7]);                 // MD5 follows
  const uint32_t sig = record_signature(*type_of<TSampleRec>());
  EXPECT_EQ(sig, (uint32_t{b[8]} << 24) | (b[9] << 16) | (b[10] << 8) | b[11]);
  const uint32_t len = b[28] | (b[29] << 8) | (b[30] << 16) | (uint32_t{b[31]} << 24);
  ASSERT_EQ(b.size(), 32u + len);
  auto digest = TMD5::Create()->hash(std::span<const uint8_t>(b.data() + 32, len));
  EXPECT_EQ(0, std::memcmp(digest.data(), b.data() + 12, 16));
  // The untyped header field: tag 0, size 8, its bytes.
  EXPECT_EQ(0, b[32]);
  EXPECT_EQ(0x88, b[33]);
  EXPECT_EQ(0, std::memcmp(b.data() + 34, "HDR-0001", 8));
}

TEST_F(RecordStream, DamagedBlocksFailWithTheirMessage) {
  const auto hashed = save(make_sample(), 9);
  auto flipped = hashed;
  flipped[40] ^= 0x01;
  EXPECT_EQ("Hash of data doesn't match", load_error<TSampleRec>(flipped, 9));

  const auto plain = save(make_sample(), 1);
  EXPECT_EQ("Incomplete save data",
            load_error<TSampleRec>(std::vector<uint8_t>(plain.begin(), plain.end() - 1), 1));
  auto bad_magic = plain;
  bad_magic[0] = 'X';
  EXPECT_EQ("signature doesn't match", load_error<TSampleRec>(bad_magic, 1));
  auto bad_storage = plain;
  bad_storage[6] = 3;
  EXPECT_EQ("Unhandled storage type", load_error<TSampleRec>(bad_storage, 1));
  auto bad_hash = plain;
  bad_hash[7] = 2;
  EXPECT_EQ("Unknown has type", load_error<TSampleRec>(bad_hash, 1));
  EXPECT_EQ("record signature doesn't match", load_error<TMessageRec>(plain, 1));
  EXPECT_EQ("record signature doesn't match", load_error<TSampleRec>(std::vector<uint8_t>(plain.begin(), plain.begin() + 10), 1));
  auto fewer = plain;
  fewer[4] = 23;
  EXPECT_EQ("Number of fields doesnn't match", load_error<TSampleRec>(fewer, 1 | rlf_field_count));
  EXPECT_EQ("record type name doesn't match", load_error<TMessageRec>(save(make_sample(), 3), 1));
}

TEST_F(RecordStream, StoredBytesNeverMakeAnInvalidBool) {
  auto b = save(make_sample(), 1);
  ASSERT_EQ(std::vector<uint8_t>({3, 0x81, 1}), std::vector<uint8_t>(b.begin() + 39, b.begin() + 42));
  b[41] = 63;
  TMemoryStream s = stream_of(b);
  TSampleRec out;
  load_record_from_stream(out, s, 0);
  uint8_t raw;
  std::memcpy(&raw, &out.flag, 1);
  EXPECT_EQ(1, raw);
}

TEST_F(RecordStream, TypeNameMatchesInAnyLetterCase) {
  TMessageRec m;
  m.code = 77;
  m.text = "hello";
  auto b = save(m, rsf_utf8 | rsf_names);
  // The stored name follows the header as format 1, length, bytes.
  ASSERT_EQ(1, b[8]);
  for (size_t i = 10; i < 10u + b[9] - 0x80u; ++i) b[i] = static_cast<uint8_t>(std::toupper(b[i]));
  TMemoryStream s = stream_of(b);
  TMessageRec out;
  out.magic[0] = 0;
  load_record_from_stream(out, s, 0);
  EXPECT_EQ(77, out.code);
  EXPECT_EQ("hello", out.text);
  EXPECT_EQ(0, std::memcmp(out.magic, "QELINSTM", 8));
}

TEST_F(RecordStream, SizesAndCountsUseTheirVintRules) {
  // Strings of 63 and 64 bytes: sizes in one byte (0xBF) and two (0x40 0x40).
  // Element counts 126 and 127: one byte (0xFE) and two (0x40 0x7F).
  struct Case {
    size_t ansi_len, count;
    std::vector<uint8_t> size_bytes, count_bytes;
  };
  const Case cases[] = {{63, 126, {0xBF}, {0xFE}}, {64, 127, {0x40, 0x40}, {0x40, 0x7F}}};
  for (const auto& c : cases) {
    TBytesRec r;
    r.bytes.assign(c.count, 0xAB);
    r.ansi.assign(c.ansi_len, 'q');
    const auto b = save(r, 1);
    // data: tag 17, u32 slot, kind 1, dims 1, element size 1 (0x81), count, elements
    size_t p = 16;
    ASSERT_EQ(17, b[p]);
    p += 5;
    EXPECT_EQ(1, b[p]);
    EXPECT_EQ(1, b[p + 1]);
    EXPECT_EQ(0x81, b[p + 2]);
    p += 3;
    EXPECT_TRUE(std::equal(c.count_bytes.begin(), c.count_bytes.end(), b.begin() + static_cast<long>(p)));
    p += c.count_bytes.size() + c.count;
    ASSERT_EQ(10, b[p]);  // the 8-bit string
    EXPECT_TRUE(std::equal(c.size_bytes.begin(), c.size_bytes.end(), b.begin() + static_cast<long>(p + 1)));
    TBytesRec out;
    TMemoryStream s = stream_of(b);
    load_record_from_stream(out, s, 0);
    EXPECT_EQ(r.bytes, out.bytes);
    EXPECT_EQ(r.ansi, out.ansi);
  }
}

TEST_F(RecordStream, EmptyArraysWriteOnlyTheirDescriptors) {
  const auto b = save(TStrList{}, 1);
  // items: tag 17, slot = 4 (descriptor only, no format byte)
  EXPECT_EQ(17, b[16]);
  EXPECT_EQ(4, b[17]);
  EXPECT_EQ(std::vector<uint8_t>({0x80 | 18, 1, 0x88, 0x80}), std::vector<uint8_t>(b.begin() + 21, b.begin() + 25));
  // recs: descriptor, then the element type's field count, no element
  EXPECT_EQ(17, b[25]);
  EXPECT_EQ(5, b[26]);
  EXPECT_EQ(std::vector<uint8_t>({0x80 | 14, 1, 0x88, 0x80, 0x82}), std::vector<uint8_t>(b.begin() + 30, b.begin() + 35));
  EXPECT_EQ(35u, b.size());

  std::vector<TInnerRec> none;
  const auto top = save(none, 1);
  // header 12, slot 4, descriptor: kind 14 | managed, dims 1, size 8, count 0
  EXPECT_EQ(std::vector<uint8_t>({0x8E, 1, 0x88, 0x80}), std::vector<uint8_t>(top.begin() + 16, top.end()));
}

TEST_F(RecordStream, TopLevelArrayOfRecordsRoundTrips) {
  std::vector<TInnerRec> in = {{1, "a"}, {-5, ""}, {9, "zz"}};
  for (uint8_t flags : {1, 2, 9}) {
    TMemoryStream s;
    save_record_to_stream(in, s, flags);
    s.SetPosition(0);
    std::vector<TInnerRec> out(7);
    load_record_from_stream(out, s, flags);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(-5, out[1].a);
    EXPECT_EQ("zz", out[2].s);
  }
  std::vector<TPlainPoint> points = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  TMemoryStream s;
  save_record_to_stream(points, s, 0);
  s.SetPosition(0);
  std::vector<TPlainPoint> back;
  load_record_from_stream(back, s, 0);
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(6, back[1].y);
}

TEST_F(RecordStream, FieldSizesAdaptOutsideStrictMode) {
  TWideV wide;
  wide.v = 0x12345678;
  wide.s = "w";
  const auto wb = save(wide, rsf_names | rsf_utf8);
  TNarrowV narrow;
  TMemoryStream s1 = stream_of(wb);
  load_record_from_stream(narrow, s1, 0);
  EXPECT_EQ(0x5678, narrow.v);  // first two bytes kept, two skipped
  EXPECT_EQ("w", narrow.s);
  EXPECT_EQ("Record size doesn't match", load_error<TNarrowV>(wb, rlf_strict));

  narrow.v = -1;  // 0xFFFF
  const auto nb = save(narrow, rsf_names | rsf_utf8);
  TWideV back;
  back.v = -1;
  TMemoryStream s2 = stream_of(nb);
  load_record_from_stream(back, s2, 0);
  EXPECT_EQ(0x0000FFFF, back.v);  // upper bytes zero-filled

  EXPECT_EQ("field type kind doesn't match", load_error<TBigV>(wb, 0));
}

TEST_F(RecordStream, NamedFieldsAreFoundInAnyOrder) {
  TWideV wide;
  wide.v = 31;
  wide.s = "named";
  const auto b = save(wide, rsf_names);
  TMemoryStream s = stream_of(b);
  TReorderedV r;
  r.extra = 5;
  load_record_from_stream(r, s, 0);
  EXPECT_EQ(31, r.v);
  EXPECT_EQ("named", r.s);
  EXPECT_EQ(5, r.extra);

  // A stored field the type no longer has is skipped, or refused in strict mode.
  TFewerV fewer;
  TMemoryStream s2 = stream_of(b);
  load_record_from_stream(fewer, s2, 0);
  EXPECT_EQ("named", fewer.s);
  EXPECT_EQ("A Field is missing", load_error<TFewerV>(b, rlf_strict));
}

TEST_F(RecordStream, WithoutMd5FunctionHashedBlocksAreRefused) {
  set_record_md5_function(nullptr);
  TMemoryStream s;
  EXPECT_THROW(save_record_to_stream(make_sample(), s, 9), ERecordSaverError);
  install_md5();
  const auto b = save(make_sample(), 9);
  set_record_md5_function(nullptr);
  EXPECT_EQ("No MD5 function installed", load_error<TSampleRec>(b, 9));
  install_md5();
}

TEST_F(RecordStream, UnsupportedTypesAndNullValues) {
  int32_t x = 0;
  TMemoryStream s;
  EXPECT_THROW(save_record_to_stream(&x, type_of<int32_t>(), s, 0), ERecordSaverError);
  EXPECT_THROW(save_record_to_stream(&x, nullptr, s, 0), ERecordSaverError);
  std::vector<int32_t> ints = {1};
  save_record_to_stream(&ints, type_of<std::vector<int32_t>>(), s, 0);
  save_record_to_stream(nullptr, type_of<TSampleRec>(), s, 0);
  EXPECT_EQ(0, s.GetSize());
  load_record_from_stream(&x, type_of<int32_t>(), s, 0);  // reads nothing
}

TEST_F(RecordStream, HostileCountsAndLengthsAreRefusedWithoutHugeAllocations) {
  TBytesRec r;
  r.bytes = {1, 2, 3};
  auto b = save(r, 1);
  // element count 3 at offset 24 -> a nine-byte vint of 2^62
  std::vector<uint8_t> huge(b.begin(), b.begin() + 24);
  const uint8_t count[9] = {0x00, 0x80 | 0x40, 0, 0, 0, 0, 0, 0, 0};
  huge.insert(huge.end(), count, count + 9);
  huge.insert(huge.end(), b.begin() + 25, b.end());
  EXPECT_EQ("Incomplete save data", load_error<TBytesRec>(huge, 0));
  // a slot claiming more than the block holds
  auto long_slot = b;
  long_slot[20] = 0x7F;
  EXPECT_EQ("Incomplete save data", load_error<TBytesRec>(long_slot, 0));
  // a string length of 4 GiB in a tiny block (found by fuzzing; an allocation
  // before the bound check fails under the sanitizers)
  TMessageRec m;
  m.text = "abc";
  auto mb = save(m, 1);
  ASSERT_EQ(0x83, mb[mb.size() - 4]);
  mb.resize(mb.size() - 4);
  mb.insert(mb.end(), {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
  mb[12] = static_cast<uint8_t>(mb.size() - 16);
  EXPECT_EQ("Incomplete save data", load_error<TMessageRec>(mb, 0));
}

TEST_F(RecordStream, ArraysAdaptOrFailByTheirDescriptors) {
  TArrV1 v1;
  v1.fixed = {7, 8};
  v1.list = {1, 2, 3};
  v1.s = "end";
  const auto b = save(v1, rsf_names | rsf_utf8);

  TArrLonger longer;
  longer.fixed = {0, 0, 99};
  TMemoryStream s1 = stream_of(b);
  load_record_from_stream(longer, s1, 0);  // takes the smaller count, keeps the rest
  EXPECT_EQ((std::array<int32_t, 3>{7, 8, 99}), longer.fixed);
  EXPECT_EQ(v1.list, longer.list);
  EXPECT_EQ("end", longer.s);

  EXPECT_EQ("Static array item size mismatch", load_error<TArrLonger>(b, rlf_strict));
  EXPECT_EQ("Static array item type mismatch", load_error<TArrStrings>(b, 0));
  TMemoryStream s2 = stream_of(b);
  TArrOtherItems other;
  EXPECT_THROW(load_record_from_stream(other, s2, rlf_strict), ERecordSaverError);

  TArrStrings strs;
  strs.fixed = {"x", "yz"};
  strs.list = {"p", "", "q"};
  const auto sb = save(strs, rsf_names);  // UTF-16 lists
  TArrStrings back;
  TMemoryStream s3 = stream_of(sb);
  load_record_from_stream(back, s3, rlf_strict);
  EXPECT_EQ(strs.fixed, back.fixed);
  EXPECT_EQ(strs.list, back.list);
}

TEST_F(RecordStream, ManagedElementsOtherThanStringsAndRecordsAreRefused) {
  TNestedLists n;
  n.rows = {{1}};
  TMemoryStream s;
  try {
    save_record_to_stream(n, s, 0);
    ADD_FAILURE();
  } catch (const ERecordSaverError& e) {
    EXPECT_EQ("tkDynArray: Dynamic array with this managed type is not supported ", std::string(e.what()));
  }
  try {
    save_record_to_stream(TVariantPair{}, s, 0);
    ADD_FAILURE();
  } catch (const ERecordSaverError& e) {
    EXPECT_EQ("tkVariant: Static array with this managed type is not supported", std::string(e.what()));
  }
}

// Takes over the "text" field: writes it reversed after a length byte.
class TReversingStorage : public ICustomTypeStorage {
 public:
  bool AcceptsField(const TFieldInfo& field) override { return field.name == "text"; }
  void SaveField(TStream& stream, const TValue& value, const void*, const TTypeInfo&, const TFieldInfo&,
                 bool) override {
    std::string t(value.as<std::string>().rbegin(), value.as<std::string>().rend());
    const auto n = static_cast<uint8_t>(t.size());
    stream.WriteBuffer(&n, 1);
    stream.WriteBuffer(t.data(), n);
  }
  void LoadField(TStream& stream, TValue& value, void*, const TTypeInfo&, const TFieldInfo&) override {
    uint8_t n = 0;
    stream.ReadBuffer(&n, 1);
    std::string t(n, '\0');
    stream.ReadBuffer(t.data(), n);
    value.as<std::string>().assign(t.rbegin(), t.rend());
  }
};

TEST_F(RecordStream, CustomStoragesTakeOverChosenFields) {
  TMessageRec m;
  m.code = 3;
  m.text = "abc";
  const TCustomTypeStorages storages = {std::make_shared<TReversingStorage>()};
  TMemoryStream s;
  save_record_to_stream(&m, type_of<TMessageRec>(), s, rsf_utf8, storages);
  const auto b = bytes_of(s);
  // tag 18 | 128, then the storage's own bytes
  EXPECT_EQ(std::vector<uint8_t>({0x80 | 18, 3, 'c', 'b', 'a'}), std::vector<uint8_t>(b.end() - 5, b.end()));
  TMessageRec out;
  s.SetPosition(0);
  load_record_from_stream(&out, type_of<TMessageRec>(), s, 0, storages);
  EXPECT_EQ("abc", out.text);
  EXPECT_EQ(3, out.code);
  // Without a storage that accepts it, the entry reads nothing.
  TMessageRec plain;
  s.SetPosition(0);
  load_record_from_stream(plain, s, 0);
  EXPECT_EQ(3, plain.code);
  EXPECT_EQ("", plain.text);
  EXPECT_EQ(s.GetSize(), s.GetPosition());
}

// The sample's signature entries, spelled out from the stored kind codes and
// sizes of its fields: kind, element kind, size (0 when managed), count.
const std::vector<std::string> kSampleEntries = {
    "14,0,0,24", "14,0,0,24",  // the record, then the leading raw field (size minus offset 0)
    "1,0,4,0",   "1,0,2,0",   "1,0,1,0",   "3,0,1,0",  "3,0,1,0",  "6,0,1,0",  "3,0,4,0",  "4,0,8,0",
    "4,0,4,0",   "16,0,8,0",  "9,0,2,0",   "5,0,16,0", "10,0,0,0", "18,0,0,0", "11,0,0,0", "12,0,0,0",
    "13,1,12,3", "13,18,0,2", "14,0,8,0",  "14,0,0,0", "17,1,0,0", "17,18,0,0", "17,14,0,0"};

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(RecordStream, IndependentPythonReaderParsesAndVerifiesTheBlock) {
  const std::string file = test::temp_file_name("rech.bin");
  auto block = save(make_sample(), rsf_utf8 | rsf_md5);
  write_file(file, block);
  std::vector<std::string> args = {"block", file};
  args.insert(args.end(), kSampleEntries.begin(), kSampleEntries.end());
  int status = 0;
  std::string out = test::run_python_reader(args, status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("signature 1432B639 matches")) << out;
  EXPECT_NE(std::string::npos, out.find("tkInteger  c01dfeff")) << out;  // -123456
  EXPECT_NE(std::string::npos, out.find("tkWString  wide")) << out;
  EXPECT_NE(std::string::npos, out.find("'items': ['a', 'bc', '']")) << out;

  // Names and UTF-16 strings, the other storage form.
  write_file(file, save(make_sample(), rsf_names | rsf_md5));
  out = test::run_python_reader({"block", file}, status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("tkString ss short")) << out;

  block[block.size() - 3] ^= 0x20;
  write_file(file, block);
  out = test::run_python_reader({"block", file}, status);
  EXPECT_EQ(1, status);
  EXPECT_EQ("Hash of data doesn't match\n", out);
  EXPECT_EQ("Hash of data doesn't match", load_error<TSampleRec>(block, 9));
  std::remove(file.c_str());
}

}  // namespace
}  // namespace qel

#include "bd/ds_model_bdmv_extension_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "core/utils_streams.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// Extension data of a made-up file kind: data blocks "TEST" + raw bytes.
class TTestExtensionData : public TExtensionData {
 public:
  std::vector<Bytes> blocks;

  void add_block(const Bytes& payload) {
    ExtDataEntries.AddInit(kKnownType, kKnownVersion, 0, 0);
    blocks.push_back(payload);
  }
  void AssignTo(TExtensionData& target) const override {
    TExtensionData::AssignTo(target);
    auto& test = dynamic_cast<TTestExtensionData&>(target);
    test.ExtDataEntries.Assign(ExtDataEntries);
    test.blocks = blocks;
  }

 protected:
  int DataBlockCount() const override { return static_cast<int>(blocks.size()); }
  void ClearDataBlocks() override { blocks.clear(); }
  std::unique_ptr<TExtensionData> NewEmpty() const override { return std::make_unique<TTestExtensionData>(); }
  bool ReadDataBlock(TStream& source, const TExtDataEntry& entry, EHdErrors&) override {
    if (bd_read_chars(source, 4, "test indicator") != "TEST") return false;
    blocks.push_back(bd_read_bytes(source, entry.FExtDataLength - 4, "test block"));
    return true;
  }
  uint32_t DataBlockLength(int index) const override { return 4 + static_cast<uint32_t>(blocks[index].size()); }
  void WriteDataBlock(TStream& destination, int index) override {
    bd_write_chars(destination, "TEST");
    TStreamHelper::write_buffer(destination, blocks[index].data(), static_cast<int64_t>(blocks[index].size()));
  }
  void PatchDataBlock(TStream&, int) const override {}
};

// Writes the extension data after `lead` bytes of something else, patches it
// and returns what was written from its first byte.
Bytes write_patched(TExtensionData& data, size_t lead = 0) {
  TMemoryStream out;
  TStreamHelper::write_zeros(out, static_cast<int64_t>(lead));
  data.write(out);
  data.PatchAddresses(out);
  EXPECT_EQ(out.GetPosition(), out.GetSize()) << "patching leaves the position at the end";
  return Bytes(out.Bytes().begin() + static_cast<std::ptrdiff_t>(lead), out.Bytes().end());
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(BdExtensionData, LayoutOfTheHeaderAndTheBlocks) {
  TTestExtensionData none;
  EXPECT_FALSE(none.HasData());
  EXPECT_EQ(write_patched(none), (Bytes{0, 0, 0, 0}));

  TTestExtensionData one;
  one.add_block({1, 2, 3});
  const Bytes bytes = write_patched(one, 3);
  // One entry: its data block at 12 + 12 = 24, already a multiple of 4.
  ASSERT_EQ(bytes.size(), 24u + 7);
  EXPECT_EQ(be32(bytes, 0), 20u + 7);
  EXPECT_EQ(one.DataLength(), 20u + 7);
  EXPECT_EQ(be32(bytes, 4), 24u) << "data block start address";
  EXPECT_EQ(bytes[11], 1) << "number of entries";
  EXPECT_EQ(bytes[12], 0x10);
  EXPECT_EQ(bytes[14], 0x01);
  EXPECT_EQ(be32(bytes, 16), 24u);
  EXPECT_EQ(be32(bytes, 20), 7u);
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 28), "TEST");

  // Two entries: 12 + 24 = 36; the 7-byte first block ends at 43, so the
  // second starts at 44 after one zero byte.
  TTestExtensionData two;
  two.add_block({1, 2, 3});
  two.add_block({9});
  const Bytes pair = write_patched(two);
  EXPECT_EQ(be32(pair, 4), 36u);
  EXPECT_EQ(be32(pair, 16), 36u);
  EXPECT_EQ(be32(pair, 28), 44u);
  EXPECT_EQ(pair[43], 0);
  EXPECT_EQ(pair.size(), 44u + 5);
  EXPECT_EQ(be32(pair, 0), pair.size() - 4);

  // Read back: the same blocks, the same bytes, nothing kept raw.
  TMemoryStream in(pair);
  TTestExtensionData back;
  EXPECT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(pair.size()));
  EXPECT_EQ(back.Blob().Count(), 0);
  EXPECT_EQ(back.blocks, (std::vector<Bytes>{{1, 2, 3}, {9}}));
  EXPECT_EQ(back.ExtDataEntries.getExtDataItem(1)->FExtDataStartAddress, 44u);
  EXPECT_THROW(back.ExtDataEntries.getExtDataItem(2), EListError);
  EXPECT_EQ(write_patched(back), pair);
}

TEST(BdExtensionData, BlocksTheModelDoesNotStandForAreKeptWhole) {
  TTestExtensionData source;
  source.add_block({1, 2, 3, 4});
  const Bytes good = write_patched(source);

  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    bool interpreted;  // the blocks were read as well
  } cases[] = {
      {"unknown version", [](Bytes& b) { b[14] = 0x02; }, false},
      {"unknown type", [](Bytes& b) { b[12] = 0x20; }, false},
      {"other type indicator", [](Bytes& b) { b[24] = 'X'; }, false},
      // A layout the writer would not make: the block four bytes further on.
      {"other layout",
       [](Bytes& b) {
         b.insert(b.begin() + 24, {0, 0, 0, 0});
         put32(b, 0, static_cast<uint32_t>(b.size() - 4));
         put32(b, 4, 28);
         put32(b, 16, 28);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    c.damage(bytes);
    Bytes with_tail = bytes;
    with_tail.push_back(0xEE);
    TMemoryStream in(with_tail);
    TTestExtensionData back;
    EXPECT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
    EXPECT_EQ(in.GetPosition(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(back.Blob().Bytes(), bytes) << "the whole block, length field included";
    EXPECT_TRUE(back.HasData());
    EXPECT_EQ(back.DataLength(), bytes.size() - 4);
    // Entries and data blocks come in pairs, or not at all.
    EXPECT_EQ(back.ExtDataEntries.Count(), c.interpreted ? 1 : 0);
    EXPECT_EQ(back.blocks.size(), c.interpreted ? 1u : 0u);
    EXPECT_EQ(write_patched(back, 5), bytes) << "written back as read, wherever it lands";

    TTestExtensionData copy;
    back.AssignTo(copy);
    EXPECT_EQ(write_patched(copy), bytes);
  }
}

TEST(BdExtensionData, DamagedBlocks) {
  TTestExtensionData source;
  source.add_block({1, 2, 3, 4});
  const Bytes good = write_patched(source);
  const auto read_of = [](const Bytes& bytes) {
    TMemoryStream in(bytes);
    TTestExtensionData back;
    return back.read(in);
  };
  const EHdErrors read_error{EHdError::hdFileErrorRead};
  EXPECT_EQ(read_of(Bytes(good.begin(), good.end() - 1)), read_error) << "longer than the stream";
  Bytes too_many = good;
  too_many[11] = 2;
  EXPECT_EQ(read_of(too_many), read_error) << "more entries than the length holds";
  Bytes beyond = good;
  put32(beyond, 16, 0x1000);
  EXPECT_EQ(read_of(beyond), read_error) << "a data block beyond the stream";
  Bytes outside = good;
  outside.insert(outside.end(), 8, 0);
  put32(outside, 20, 16);
  EXPECT_EQ(read_of(outside), read_error) << "a data block running out of the extension data";
  Bytes short_header = good;
  put32(short_header, 0, 4);
  EXPECT_EQ(read_of(short_header), read_error) << "a length shorter than the header";

  TMemoryStream cut(Bytes{0, 0});
  TTestExtensionData back;
  try {
    back.read(cut);
    FAIL() << "a cut length field raises";
  } catch (const EReadError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Read error at position 0(0x00000000): extension data length needs 4 bytes", 0),
              0u)
        << e.what();
  }
}

TEST(BdMakerPrivateData, IndexFormAndRawForm) {
  TblkMakerPrivateData maker;
  EXPECT_EQ(maker.DataLength(), 0u);
  TMemoryStream empty;
  maker.write(empty);
  EXPECT_EQ(empty.Bytes(), (Bytes{0, 0, 0, 0}));

  maker.FDataBlockStartAddress = 0x20;
  maker.FNumberOfMakerEntries = 2;
  maker.Blob.fromByteArray(Bytes{7, 8, 9});
  TMemoryStream out;
  maker.write(out);
  maker.PatchAddress(out);
  const Bytes bytes = out.Bytes();
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 11, 0, 0, 0, 0x20, 0, 0, 0, 2, 7, 8, 9}));

  TMemoryStream in(bytes);
  TblkMakerPrivateData back;
  EXPECT_EQ(back.read(in), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(back.FLength, 11u);
  EXPECT_EQ(back.FDataBlockStartAddress, 0x20u);
  EXPECT_EQ(back.FNumberOfMakerEntries, 2);
  EXPECT_EQ(back.Blob.Bytes(), (Bytes{7, 8, 9}));
  TMemoryStream short_block(Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5});
  EXPECT_EQ(back.read(short_block), EHdErrors{EHdError::hdFileErrorRead});

  TMemoryStream raw_in(Bytes{0, 0, 0, 3, 4, 5, 6, 0xEE});
  TblkMakerPrivateData raw;
  EXPECT_EQ(raw.readRaw(raw_in), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(raw.Blob.Bytes(), (Bytes{4, 5, 6}));
  TMemoryStream raw_out;
  raw.writeRaw(raw_out);
  EXPECT_EQ(raw_out.Bytes(), (Bytes{0, 0, 0, 3, 4, 5, 6}));
  TMemoryStream raw_cut(Bytes{0, 0, 0, 9, 1});
  EXPECT_EQ(raw.readRaw(raw_cut), EHdErrors{EHdError::hdFileErrorRead});
}

}  // namespace
}  // namespace qel

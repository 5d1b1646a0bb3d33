#include "bd/ds_model_bdmv_cpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

struct Point {
  int64_t pts;
  uint32_t spn;
};

void add_points(TStreamPIDEntry& entry, const std::vector<Point>& points) {
  for (const Point& p : points) entry.EntryPointsCollection.addInit(p.pts, p.spn, uint8_t{0}, uint8_t{1});
}

// Writes the block with its addresses patched and returns the bytes.
std::vector<uint8_t> written(TblkCPI& cpi) {
  TMemoryStream out;
  cpi.write(out);
  cpi.PatchAddresses(out);
  return out.Bytes();
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

std::vector<int64_t> pts_of(const TStreamPIDEntry& entry) {
  std::vector<int64_t> out;
  for (int i = 0; i < entry.EntryPointsCollection.Count(); ++i)
    out.push_back(entry.EntryPointsCollection.GetItem(i)->PTSEPStart);
  return out;
}

TEST(BdCpi, TablesFromEntryPointsAndBack) {
  TStreamPIDEntry entry;
  add_points(entry, {{0, 0}, {90000, 100}, {2097152, 200}});
  entry.BuildEPTables();
  // PTS >> 20 goes from 0 to 2 at the third point: a second coarse entry.
  ASSERT_EQ(entry.EPCoarseTableCollection.Count(), 2);
  ASSERT_EQ(entry.EPFineTableCollection.Count(), 3);
  EXPECT_EQ(entry.EPCoarseTableCollection.GetItem(0)->RefToEPFineID, 0u);
  EXPECT_EQ(entry.EPCoarseTableCollection.GetItem(1)->RefToEPFineID, 2u);
  EXPECT_EQ(entry.EPCoarseTableCollection.GetItem(1)->PTSEPCoarse, 4);
  EXPECT_EQ(entry.EPFineTableCollection.GetItem(1)->PTSEPFine, 175);
  EXPECT_EQ(entry.EPFineTableCollection.GetItem(2)->SPNEPFine, 200u);
  ASSERT_TRUE(entry.BuildEntryPoints());
  // The low 9 bits of a PTS are not kept in the tables.
  EXPECT_EQ(pts_of(entry), (std::vector<int64_t>{0, 89600, 2097152}));
  EXPECT_EQ(entry.EntryPointsCollection.GetItem(1)->SPNEPStart, 100u);
}

TEST(BdCpi, ANewCoarseEntryWhenTheHighSpnBitsChange) {
  TStreamPIDEntry entry;
  add_points(entry, {{1000, 0x1FFFF}, {2000, 0x20000}, {3000, 0x20001}});
  entry.BuildEPTables();
  EXPECT_EQ(entry.EPCoarseTableCollection.Count(), 2);
  ASSERT_TRUE(entry.BuildEntryPoints());
  EXPECT_EQ(entry.EntryPointsCollection.GetItem(0)->SPNEPStart, 0x1FFFFu);
  EXPECT_EQ(entry.EntryPointsCollection.GetItem(1)->SPNEPStart, 0x20000u);
  EXPECT_EQ(entry.EntryPointsCollection.GetItem(2)->SPNEPStart, 0x20001u);
}

TEST(BdCpi, WriteAndFullReadKeepBit32AndLargeCounts) {
  TblkCPI cpi;
  cpi.CPIType = 1;
  TStreamPIDEntry& stream = *cpi.add();
  stream.StreamPID = 0x1011;
  stream.EPStreamType = 1;
  const int64_t high = (int64_t{1} << 32) + 12345;
  add_points(stream, {{high, 7}, {high + 90000, 300}});
  TStreamPIDEntry& many = *cpi.add();
  many.StreamPID = 0x1012;
  // Every point changes SPN bits 31..17: one coarse entry each.
  for (uint32_t i = 0; i < 0x4001; ++i) many.EntryPointsCollection.addInit(int64_t{i} * 512, i * 0x20000u, uint8_t{1}, uint8_t{7});

  const std::vector<uint8_t> bytes = written(cpi);
  EXPECT_EQ(be32(bytes, 0), bytes.size() - 4);
  TMemoryStream in(bytes);
  TblkCPI back;
  ASSERT_EQ(back.read(in, true), EHdErrors{EHdError::hdOK});
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.CPIType, 1);
  const TStreamPIDEntry& first = *back.GetItemByPID(0x1011);
  EXPECT_EQ(first.EPStreamType, 1);
  EXPECT_EQ(pts_of(first), (std::vector<int64_t>{high & ~int64_t{0x1FF}, (high + 90000) & ~int64_t{0x1FF}}));
  const TStreamPIDEntry& second = *back.GetItemByPID(0x1012);
  EXPECT_EQ(second.FNumberOfEPCoarseEntries, 0x4001);
  EXPECT_EQ(second.FNumberOfEPFineEntries, 0x4001u);
  ASSERT_EQ(second.EntryPointsCollection.Count(), 0x4001);
  const TEntryPoint& last = *second.EntryPointsCollection.Last();
  EXPECT_EQ(last.SPNEPStart, 0x4000u * 0x20000u);
  EXPECT_EQ(last.PTSEPStart, int64_t{0x4000} * 512);
  EXPECT_EQ(last.isAngleChangePoint, 1);
  EXPECT_EQ(last.IEndPositionOffset, 7);
  EXPECT_EQ(back.GetItemByPID(0x1234), nullptr);

  // Read and written again: the same bytes.
  EXPECT_EQ(written(back), bytes);
}

TEST(BdCpi, StreamEntriesFirstThenTheMaps) {
  TblkCPI cpi;
  cpi.CPIType = 1;
  for (const uint16_t pid : {0x1011, 0x1100}) {
    TStreamPIDEntry& s = *cpi.add();
    s.StreamPID = pid;
    add_points(s, {{0, 0}, {2097152, 50}});
  }
  const std::vector<uint8_t> bytes = written(cpi);
  // Length, type, zero, count: 8 bytes; two entries of 12; then the maps of
  // 4 + 2 x 8 + 2 x 4 bytes each, from offset 6.
  ASSERT_EQ(bytes.size(), 8u + 24 + 2 * 28);
  EXPECT_EQ(be32(bytes, 0), bytes.size() - 4);
  EXPECT_EQ(bytes[7], 2);
  EXPECT_EQ(bytes[8], 0x10);
  EXPECT_EQ(bytes[9], 0x11);
  EXPECT_EQ(bytes[20], 0x11);
  EXPECT_EQ(bytes[21], 0x00);
  EXPECT_EQ(be32(bytes, 8 + 8), 32u - 6) << "first EP map right after the entries";
  EXPECT_EQ(be32(bytes, 20 + 8), 32u + 28 - 6);
  EXPECT_EQ(be32(bytes, 32), 4u + 16) << "fine table after the coarse entries";

  TMemoryStream in(bytes);
  TblkCPI back;
  ASSERT_EQ(back.read(in, true), EHdErrors{EHdError::hdOK});
  EXPECT_EQ(pts_of(*back.GetItem(0)), (std::vector<int64_t>{0, 2097152}));
  EXPECT_EQ(pts_of(*back.GetItem(1)), (std::vector<int64_t>{0, 2097152}));

  TMemoryStream again(bytes);
  TblkCPI light;
  ASSERT_EQ(light.read(again, false), EHdErrors{EHdError::hdOK});
  ASSERT_EQ(light.Count(), 2);
  EXPECT_EQ(light.GetItem(0)->EntryPointsCollection.Count(), 0);
  EXPECT_EQ(light.GetItem(0)->EPCoarseTableCollection.Count(), 0);
  EXPECT_EQ(light.GetItem(1)->EntryPointsCollection.Count(), 0);
  EXPECT_EQ(light.GetItem(1)->FNumberOfEPFineEntries, 2u);
}

TEST(BdCpi, DamagedBlocks) {
  TblkCPI cpi;
  TStreamPIDEntry& s = *cpi.add();
  s.StreamPID = 0x1011;
  add_points(s, {{0, 0}, {90000, 10}, {2097152, 20}});
  const std::vector<uint8_t> good = written(cpi);

  {  // longer than the stream
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    TMemoryStream in(cut);
    TblkCPI back;
    EXPECT_TRUE(back.read(in, true).contains(EHdError::hdFileErrorRead));
  }
  {  // an EP map beyond the end of the stream
    std::vector<uint8_t> bytes = good;
    bytes[16] = 0x7F;
    TMemoryStream in(bytes);
    TblkCPI back;
    EXPECT_TRUE(back.read(in, true).contains(EHdError::hdFileErrorRead));
  }
  {  // the second coarse entry refers past the fine table
    std::vector<uint8_t> bytes = good;
    const size_t coarse = 6 + be32(good, 16) + 4 + 8;  // second coarse entry
    bytes[coarse] = 0x00;
    bytes[coarse + 1] = 0x01;  // RefToEPFineID 4 of 3
    bytes[coarse + 2] &= 0x3F;
    TMemoryStream in(bytes);
    TblkCPI back;
    EXPECT_TRUE(back.read(in, true).contains(EHdError::hdFileErrorRead));
    EXPECT_EQ(back.GetItem(0)->EntryPointsCollection.Count(), 0);
  }
  {  // a fine count the stream cannot hold
    std::vector<uint8_t> bytes = good;
    bytes[15] = 0xFF;  // fine count low byte
    bytes[14] |= 0x03;
    TMemoryStream in(bytes);
    TblkCPI back;
    EXPECT_THROW(back.read(in, true), EReadError);
  }
  {  // a block of length 0 holds no stream
    TMemoryStream in(std::vector<uint8_t>{0, 0, 0, 0});
    TblkCPI back;
    EXPECT_EQ(back.read(in, true), EHdErrors{EHdError::hdOK});
    EXPECT_EQ(back.Count(), 0);
    TblkCPI empty;
    EXPECT_EQ(written(empty), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
}

TEST(BdCpi, IEndPositionOffsets) {
  struct Row {
    int64_t size;
    uint8_t offset;
  } rows[] = {{0, 1},        {0x1FFFF, 1},  {0x20000, 2},  {0x5FFFF, 3},    {0x60000, 4}, {0x8FFFF, 4},
              {0x90000, 5},  {0xDFFFF, 5},  {0xE0000, 6},  {0x13FFFF, 6},   {0x140000, 7}, {-1, 7}};
  for (const Row& r : rows) {
    EXPECT_EQ(TEntryPoint::SizeToIEndPosition(r.size), r.offset) << r.size;
    uint8_t out = 0;
    EXPECT_TRUE(TEntryPoint::SizeToIEndPosition(r.size, out));
    EXPECT_EQ(out, r.offset);
  }
  int64_t low = 0, high = 0;
  EXPECT_FALSE(TEntryPoint::IEndPositionToSize(0, low, high));
  EXPECT_EQ(low, TEntryPoint::kNoSize);
  EXPECT_EQ(high, TEntryPoint::kNoSize);
  EXPECT_TRUE(TEntryPoint::IEndPositionToSize(3, low, high));
  EXPECT_EQ(low, 0x40000);
  EXPECT_EQ(high, 0x5FFFF);
  EXPECT_TRUE(TEntryPoint::IEndPositionToSize(1, low, high));
  EXPECT_EQ(low, 0);
  EXPECT_TRUE(TEntryPoint::IEndPositionToSize(7, low, high));
  EXPECT_EQ(low, 0x140000);
  EXPECT_EQ(high, TEntryPoint::kNoSize);

  THDEntryPointsCollection points;
  const TEntryPoint& p = *points.addInit(0, 0, true, int64_t{0x30000});
  EXPECT_EQ(p.isAngleChangePoint, 1);
  EXPECT_EQ(p.IEndPositionOffset, 2);
  uint8_t expected = 0;
  EXPECT_TRUE(p.CheckEndPositionOffset(0x20000, expected));
  EXPECT_FALSE(p.CheckEndPositionOffset(0x60000, expected));
  EXPECT_EQ(expected, 4);
}

TEST(BdCpi, LookUpByTimeAndByPacket) {
  THDEntryPointsCollection points;
  EXPECT_THROW(points.GetByPTS(0), EListError);
  for (int i = 0; i <= 6; ++i) points.addInit(int64_t{i} * 10, static_cast<uint32_t>(i * 10), uint8_t{0}, uint8_t{1});
  struct Row {
    int64_t asked;
    int64_t found;
  } by_pts[] = {{30, 30}, {35, 30}, {-5, 0}, {70, 60}, {0, 0}, {60, 60}, {59, 50}};
  for (const Row& r : by_pts) EXPECT_EQ(points.GetByPTS(r.asked)->PTSEPStart, r.found) << r.asked;

  THDEntryPointsCollection spns;
  for (uint32_t spn : {0u, 10u, 20u}) spns.addInit(0, spn, uint8_t{0}, uint8_t{1});
  struct SpnRow {
    uint32_t asked, found;
  } by_spn[] = {{20, 20}, {25, 20}, {15, 10}, {0, 0}, {9, 0}};
  for (const SpnRow& r : by_spn) EXPECT_EQ(spns.GetBySPN(r.asked)->SPNEPStart, r.found) << r.asked;
}

TEST(BdCpi, CopiesAndDumps) {
  TblkCPI cpi;
  cpi.CPIType = 1;
  TStreamPIDEntry& s = *cpi.add();
  s.StreamPID = 0x1011;
  s.EPStreamType = 1;
  add_points(s, {{0, 0}, {90000, 100}});
  TblkCPI copy;
  copy.Assign(cpi);
  EXPECT_EQ(copy.CPIType, 1);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(pts_of(*copy.GetItem(0)), pts_of(s));
  EXPECT_EQ(written(copy), written(cpi));

  TStringList lines;
  s.BuildEPTables();
  s.ToStringList(lines, EHdLogDetailLevel::ldlNormal, true, true, true);
  const std::vector<std::string> text = lines.Lines();
  auto has = [&](const std::string& line) { return std::find(text.begin(), text.end(), line) != text.end(); };
  EXPECT_TRUE(has("StreamPID                        : 0x1011(4113)"));
  EXPECT_TRUE(has("______________Coarse entry points collection________________"));
  EXPECT_TRUE(has("PTSEPFine          : $00AF(175)"));
  EXPECT_TRUE(has("Time (absolute)-- $00:00:01.000 (00:00:01.000) Seconds: 1.0000(1.0000)"));
}

}  // namespace
}  // namespace qel

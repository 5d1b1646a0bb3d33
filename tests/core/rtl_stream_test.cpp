#include "core/rtl_stream.h"

#include <gtest/gtest.h>

#include "core/rtl_exceptions.h"

namespace qel {
namespace {

TEST(MemoryStream, WritePastEndFillsGapWithZeros) {
  TMemoryStream stream;
  const uint8_t tail[2] = {0xAA, 0xBB};
  ASSERT_EQ(stream.Seek(3, TSeekOrigin::soBeginning), 3);
  EXPECT_EQ(stream.Write(tail, 2), 2);
  EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0xAA, 0xBB}));
  EXPECT_EQ(stream.GetPosition(), 5);
}

TEST(MemoryStream, ReadStopsAtEndAndSeekBeforeStartFails) {
  const uint8_t bytes[3] = {1, 2, 3};
  TMemoryStream stream(bytes);
  uint8_t out[8] = {};
  stream.SetPosition(1);
  EXPECT_EQ(stream.Read(out, 8), 2);
  EXPECT_EQ(stream.Read(out, 8), 0);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(stream.GetPosition(), 3);
}

TEST(MemoryStream, SetSizeCutsAndClampsPosition) {
  TMemoryStream stream;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  stream.WriteBuffer(bytes, 4);
  ASSERT_TRUE(stream.SetSize(2));
  EXPECT_EQ(stream.GetSize(), 2);
  EXPECT_EQ(stream.GetPosition(), 2);
}

TEST(Stream, ReadBufferRaisesOnShortRead) {
  const uint8_t bytes[2] = {1, 2};
  TMemoryStream stream(bytes);
  uint8_t out[4];
  EXPECT_THROW(stream.ReadBuffer(out, 4), EReadError);
}

TEST(Stream, CopyFromWholeSource) {
  const uint8_t bytes[5] = {5, 4, 3, 2, 1};
  TMemoryStream source(bytes);
  source.SetPosition(4);
  TMemoryStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 5);
  EXPECT_EQ(target.Bytes(), source.Bytes());
}

}  // namespace
}  // namespace qel

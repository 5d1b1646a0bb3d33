#include "log/log_binrecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/rtl_exceptions.h"
#include "log/log_objects.h"

namespace qel {
namespace {

std::vector<uint8_t> bytes_of(TMemoryStream& s) { return s.Bytes(); }

TMemoryStream payload_of(std::vector<uint8_t> bytes) {
  TMemoryStream payload(bytes);
  payload.SetPosition(0);
  return payload;
}

// The payload a category named abc writes (its uid, then its name).
const std::vector<uint8_t> kCategoryAbc = {0x08, 0xAE, 0x1E, 0x99, 0x7D, 0x83, 0x61, 0x62, 0x63};

TEST(LogClassTags, KnownValues) {
  EXPECT_EQ(log_tag_text_entry(), 0x89EFB8EDu);
  EXPECT_EQ(log_tag_context(), 0x636FFDB0u);
  EXPECT_EQ(log_tag_category(), 0x27F8296Fu);
  EXPECT_EQ(log_tag_event(), 0x40102253u);
  EXPECT_EQ(log_tag_group(), 0x26F9DA70u);
  EXPECT_EQ(log_tag_root(), 0x71E3DC71u);
}

TEST(LogBinRecord, CategoryRecordBytes) {
  TMemoryStream out;
  out.WriteBuffer("xy", 2);  // the record does not start at 0
  TMemoryStream payload = payload_of(kCategoryAbc);
  TBinLogHeader header = TBinLogHeader::Prepare(log_tag_category());
  ASSERT_TRUE(log_bin_write_record(header, out, payload));
  EXPECT_EQ(header._header_offset, 2);
  EXPECT_EQ(header.hdr_hash, 0xDC68FC26u);
  EXPECT_EQ(header.data_size, 9u);
  EXPECT_EQ(header.data_hash, 0x15FB11DDu);
  const std::vector<uint8_t> expected = {'x',  'y',  0x6F, 0x29, 0xF8, 0x27, 0x26, 0xFC, 0x68, 0xDC, 0x09,
                                         0x00, 0x00, 0x00, 0xDD, 0x11, 0xFB, 0x15, 0x08, 0xAE, 0x1E, 0x99,
                                         0x7D, 0x83, 0x61, 0x62, 0x63};
  EXPECT_EQ(bytes_of(out), expected);

  out.SetPosition(2);
  TBinLogHeader read;
  TMemoryStream back;
  ASSERT_TRUE(log_bin_read_record(read, out, back));
  EXPECT_EQ(read.block_id, log_tag_category());
  EXPECT_EQ(read._header_offset, 2);
  EXPECT_EQ(back.Bytes(), kCategoryAbc);
  EXPECT_EQ(back.GetPosition(), 0);
  EXPECT_EQ(out.GetPosition(), out.GetSize());
}

TEST(LogBinRecord, EveryFlippedBitIsCaughtAndThePositionRestored) {
  TMemoryStream record;
  TMemoryStream payload = payload_of(kCategoryAbc);
  TBinLogHeader header = TBinLogHeader::Prepare(log_tag_category());
  ASSERT_TRUE(log_bin_write_record(header, record, payload));
  const std::vector<uint8_t> good = record.Bytes();
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::vector<uint8_t> damaged = good;
    damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    TMemoryStream source(damaged);
    source.SetPosition(0);
    TBinLogHeader h;
    TMemoryStream back;
    EXPECT_FALSE(log_bin_read_record(h, source, back)) << "bit " << bit;
    EXPECT_EQ(source.GetPosition(), 0) << "bit " << bit;
  }
}

TEST(LogBinRecord, ShortSourcesAndEmptyPayloadsFail) {
  TMemoryStream record;
  TMemoryStream payload = payload_of(kCategoryAbc);
  TBinLogHeader header = TBinLogHeader::Prepare(log_tag_category());
  ASSERT_TRUE(log_bin_write_record(header, record, payload));
  const std::vector<uint8_t> good = record.Bytes();
  for (size_t cut : {size_t{0}, size_t{7}, size_t{15}, size_t{16}, good.size() - 1}) {
    TMemoryStream source(std::span<const uint8_t>(good.data(), cut));
    source.SetPosition(0);
    TBinLogHeader h;
    TMemoryStream back;
    EXPECT_FALSE(log_bin_read_record(h, source, back)) << cut;
    EXPECT_EQ(source.GetPosition(), 0);
  }
  // A record with a valid header but no payload is refused as well.
  TMemoryStream empty_record;
  TMemoryStream none;
  TBinLogHeader h = TBinLogHeader::Prepare(log_tag_event());
  ASSERT_TRUE(log_bin_write_record(h, empty_record, none));
  empty_record.SetPosition(0);
  TMemoryStream back;
  EXPECT_FALSE(log_bin_read_record(h, empty_record, back));
}

// Takes at most `limit` bytes in total, like a full disk.
class LimitedStream : public TMemoryStream {
 public:
  explicit LimitedStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - GetPosition());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

TEST(LogBinRecord, ShortWritesReportFailureAndRewind) {
  for (int64_t limit : {3, 16, 20}) {
    LimitedStream out(limit);
    TMemoryStream payload = payload_of(kCategoryAbc);
    TBinLogHeader header = TBinLogHeader::Prepare(log_tag_category());
    EXPECT_FALSE(log_bin_write_record(header, out, payload)) << limit;
    EXPECT_EQ(out.GetPosition(), 0) << limit;
  }
  LimitedStream out(10);
  auto event = TLogEvent::CreateOrphan(LK_INFO);
  try {
    event->save_to_stream(out, true);
    FAIL() << "no exception";
  } catch (const ELogEngineException& e) {
    EXPECT_STREQ(e.what(), "TLogEvent.save_to_stream failed");
    EXPECT_EQ(e.log_event(), event);
  }
  auto entry = TLogTextFormatEntry::Create();
  EXPECT_THROW(entry->save_to_stream(out, true), ELogEngineException);
}

TEST(LogBinFile, MagicThenRecordsUnknownTagsSkippedDamageStopsTheLoop) {
  TMemoryStream file;
  log_bin_write_magic(file);
  std::vector<ILogEventRef> written;
  for (int i = 0; i < 3; ++i) {
    auto e = TLogEvent::CreateOrphan(LK_INFO);
    e->AddLogText("event %d", {i});
    e->save_to_stream(file, true);
    written.push_back(e);
    if (i == 0) {  // a record of a class nobody knows, with sound checksums
      TMemoryStream payload = payload_of({1, 2, 3});
      TBinLogHeader h = TBinLogHeader::Prepare(0x12345678);
      ASSERT_TRUE(log_bin_write_record(h, file, payload));
    }
  }
  const int64_t last_record = file.GetSize();
  written.back()->save_to_stream(file, true);
  file.SetSize(file.GetSize() - 5);  // cut inside the last record

  file.SetPosition(0);
  ASSERT_TRUE(log_bin_read_magic(file));
  std::vector<ILogEventRef> read;
  int skipped = 0;
  TBinLogHeader h;
  TMemoryStream payload;
  while (log_bin_read_record(h, file, payload)) {
    ILogEventRef e;
    if (TLogEvent::Load(h, &payload, e)) {
      read.push_back(e);
    } else {
      ILogTextFormatEntryRef t;
      EXPECT_FALSE(TLogTextFormatEntry::Load(h, &payload, t));
      EXPECT_EQ(payload.GetPosition(), 0) << "a refusing class reads nothing";
      ++skipped;
    }
  }
  EXPECT_EQ(file.GetPosition(), last_record);
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read[i]->uid(), written[i]->uid());
    EXPECT_EQ(read[i]->text(), written[i]->text());
  }
}

TEST(LogBinFile, WrongMagicLeavesThePosition) {
  TMemoryStream file;
  file.WriteBuffer("QEL BINLOG FMT02 and more", 25);
  file.SetPosition(0);
  EXPECT_FALSE(log_bin_read_magic(file));
  EXPECT_EQ(file.GetPosition(), 0);
  TMemoryStream tiny;
  tiny.WriteBuffer("QEL", 3);
  tiny.SetPosition(0);
  EXPECT_FALSE(log_bin_read_magic(tiny));
  EXPECT_EQ(tiny.GetPosition(), 0);
}

}  // namespace
}  // namespace qel

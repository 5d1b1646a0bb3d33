#include "bd/ds_base_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/rtl_exceptions.h"
#include "os/iostream_classes.h"

namespace qel {
namespace {

TMemoryStream stream_of(std::vector<uint8_t> bytes) { return TMemoryStream(bytes); }

std::string text_of(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Gives the protected appenders of the file image to the tests, the way the
// index and movie-object writers use them.
class TImageWriter : public THDPersisHexFileReader {
 public:
  using THDPersisHexFileReader::AddByte;
  using THDPersisHexFileReader::AddBytes;
  using THDPersisHexFileReader::AddLongWord;
  using THDPersisHexFileReader::AddString;
  using THDPersisHexFileReader::AddWord;
  using THDPersisHexFileReader::AddZeroBits;
  using THDPersisHexFileReader::ClearImage;
  using THDPersisHexFileReader::FAnsiBuffer;
  using THDPersisHexFileReader::PatchLongWord;
  using THDPersisHexFileReader::SkipBits;
  using THDPersisHexFileReader::WriteImage;
};

TEST(BdUnknownIO, BigEndianAccessorsInsideTheField) {
  TBdmvUnknownIO field(3);
  TMemoryStream source = stream_of({0x01, 0x02, 0x03});
  field.read(source);
  EXPECT_EQ(field.GetAs24(0), 0x010203u);
  EXPECT_EQ(field.GetAsWord(1), 0x0203u);
  EXPECT_EQ(field.GetAsByte(2), 0x03u);
  EXPECT_EQ(field.NumValue(), 0x010203);
  try {
    field.GetAsWord(2);
    FAIL() << "reading past the field must raise";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Trying to read outside of buffer");
  }
  EXPECT_THROW(field.GetAsLongWord(0), EArgumentOutOfRangeException);
  EXPECT_THROW(field.GetAsByte(-1), EArgumentOutOfRangeException);

  try {
    field.SetAsWord(2, 0xFFFF);
    FAIL() << "writing past the field must raise";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Trying to write outside of buffer");
  }
  EXPECT_EQ(field.Bytes(), (std::vector<uint8_t>{1, 2, 3})) << "a refused write leaves the buffer unchanged";
}

TEST(BdUnknownIO, SettersKeepTheLowBitsAndNumValueNeedsOneToFourBytes) {
  TBdmvUnknownIO word(2);
  word.SetAsWord(0, 0x12345);
  EXPECT_EQ(word.Bytes(), (std::vector<uint8_t>{0x23, 0x45}));
  word.SetNumValue(0x0A0B);
  EXPECT_EQ(word.NumValue(), 0x0A0B);

  TBdmvUnknownIO four(4);
  four.SetAsLongWord(0, 0xDEADBEEF);
  EXPECT_EQ(four.Bytes(), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  four.SetAs24(1, 0x112233);
  EXPECT_EQ(four.GetAsLongWord(0), 0xDE112233u);

  TBdmvUnknownIO five(5);
  try {
    (void)five.NumValue();
    FAIL();
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Trying to write outside of buffer");
  }
  EXPECT_THROW(five.SetNumValue(1), EInvalidCast);
}

TEST(BdByteIO, ReadBytesReplacesOrAppends) {
  TBdmvUnknownIO field(2);
  field.SetAsWord(0, 0xAABB);
  TMemoryStream source = stream_of({1, 2, 3});
  EXPECT_EQ(field.ReadBytes(source, 3, false), 3);
  EXPECT_EQ(field.Bytes(), (std::vector<uint8_t>{0xAA, 0xBB, 1, 2, 3}));
  EXPECT_EQ(field.ReadBytes(source, 0, true), 0);
  EXPECT_EQ(field.ReadBytes(source, -4, true), 0);

  source.SetPosition(1);
  EXPECT_EQ(field.ReadBytes(source, 2, true), 2);
  EXPECT_EQ(field.Bytes(), (std::vector<uint8_t>{2, 3}));
}

TEST(BdByteIO, AFieldLongerThanTheDataLeftIsARefusedRead) {
  TBdmvUnknownIO field(8);
  TMemoryStream source = stream_of({1, 2, 3});
  source.SetPosition(1);
  try {
    field.read(source);
    FAIL() << "a field the stream cannot fill must raise";
  } catch (const EReadError& e) {
    EXPECT_NE(std::string(e.what()).find("needs 8 bytes at position 1, only 2 left"), std::string::npos) << e.what();
  }
  EXPECT_EQ(field.Bytes(), std::vector<uint8_t>(8, 0)) << "nothing read, nothing changed";

  // A huge count from damaged data is refused before anything is allocated.
  TBdmvByteIO io;
  EXPECT_THROW(io.ReadBytes(source, 0x7FFFFFFF, true), EReadError);
  EXPECT_TRUE(io.Bytes().empty());
}

TEST(BdByteIO, TheReadErrorOfAFileNamesTheFile) {
  char name[] = "/tmp/qel_bd_short_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(name, std::ios::binary) << "abc";
  {
    const std::unique_ptr<TQelFileStream> file = TQelFileStream::CreateToRead(name);
    TBdmvUnknownIO field(4);
    try {
      field.read(*file);
      FAIL() << "a field beyond the end of the file must raise";
    } catch (const EReadError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string(name) + ": ", 0), 0u) << e.what();
    }
  }
  std::remove(name);
}

TEST(BdByteIO, HexTextsAndLines) {
  TBdmvByteIO io;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(0x41 + i));
  TMemoryStream source(bytes);
  io.ReadBytes(source, 20, true);

  int32_t shown = 0;
  EXPECT_EQ(io.ToHexString(3, &shown), "41 42 43");
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(io.ToHexString(-1, &shown).size(), 20u * 3 - 1);
  EXPECT_EQ(shown, 20);
  EXPECT_EQ(io.ToHexString(50, &shown).size(), 20u * 3 - 1) << "never more than the array holds";

  TStringList lines;
  EXPECT_EQ(io.ToHexLines(lines, -1, 16), 20);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Strings(0), "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP");
  EXPECT_EQ(lines.Strings(1), "51 52 53 54   QRST");

  TMemoryStream out;
  io.WriteBytes(out, 2, 3);
  EXPECT_EQ(text_of(out), "CDE");
  EXPECT_THROW(io.WriteBytes(out, 19, 2), EArgumentOutOfRangeException);
}

TEST(BdByteIO, AssignCopiesBytesAndTheSizeOfASizedField) {
  TBdmvUnknownIO source(2);
  source.SetAsWord(0, 0x0102);
  TBdmvUnknownIO target(4);
  target.Assign(source);
  EXPECT_EQ(target.Size(), 2);
  EXPECT_EQ(target.NumValue(), 0x0102);
  source.SetAsWord(0, 0xFFFF);
  EXPECT_EQ(target.NumValue(), 0x0102) << "the target owns its copy";
}

TEST(BdStreamWriters, BigEndianAndOneBytePerCharacter) {
  TMemoryStream out;
  EXPECT_TRUE(WriteAsByte(out, 0x7F));
  EXPECT_TRUE(WriteAsWord(out, 0x1234));
  EXPECT_TRUE(WriteAsLongWord(out, 0xA1B2C3D4));
  // Latin-1 characters take one byte each; the low byte of a wider one.
  EXPECT_TRUE(WriteAsChars(out, "eng\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0x7F, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 'e', 'n', 'g', 0xE9, 0xAC}));
}

TEST(BdFileImage, AppendersPatchAndOneWrite) {
  TImageWriter w;
  uint32_t pos = 0;
  w.AddString("INDX0200", pos);
  const uint32_t address_at = pos;
  w.AddZeroBits(32, pos);
  w.AddZeroBits(7, pos);  // less than a byte: nothing
  EXPECT_EQ(pos, 12u);
  w.AddByte(0xAB, pos);
  w.AddWord(0xCDEF, pos);
  THDByteCollection bytes(std::vector<uint8_t>{1, 2, 3});
  w.AddBytes(bytes, pos, 2);
  w.AddBytes(bytes, pos, -1);
  w.AddBytes(bytes, pos, 9);
  w.SkipBits(pos, 16);
  w.AddLongWord(0x01020304, pos);
  w.AddString("", pos);
  w.PatchLongWord(address_at, pos);
  EXPECT_THROW(w.PatchLongWord(pos - 2, 0), EArgumentOutOfRangeException);

  TMemoryStream out;
  w.WriteImage(out, pos);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{'I', 'N', 'D', 'X', '0', '2', '0', '0', 0, 0, 0, 29, 0xAB, 0xCD, 0xEF,
                                               1, 2, 1, 2, 3, 1, 2, 3, 0, 0, 1, 2, 3, 4}));

  TImageWriter big;
  uint32_t p = 0;
  big.AddZeroBits(192, p);
  EXPECT_EQ(p, 24u);
  EXPECT_EQ(big.FAnsiBuffer, std::vector<uint8_t>(24, 0));
}

TEST(BdByteCollection, NumbersDatesAndTexts) {
  THDByteCollection c;
  c.fromNumber(0x1234, 2);
  c.fromNumber(0xAB, 1);
  EXPECT_EQ(c.Bytes(), (std::vector<uint8_t>{0x12, 0x34, 0xAB}));
  c.addInit(7) = 9;
  c.add() = 5;
  EXPECT_EQ(c.toNumericString(), "18 52 171 9 5");
  EXPECT_THROW(c.GetItem(5), EListError);
  EXPECT_THROW(c.SetItem(-1, 0), EListError);

  THDByteCollection date;
  const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  date.fromDate(moment);
  EXPECT_EQ(date.Bytes(), (std::vector<uint8_t>{0x20, 0x24, 0x03, 0x05, 0x14, 0x07, 0x09}));
  EXPECT_NEAR(date.toDate(), moment, 0.5 / kSecsPerDay);

  // A zero month or day stands for "no date": the current time.
  THDByteCollection no_date(std::vector<uint8_t>{0x20, 0x24, 0x00, 0x05, 0x00, 0x00, 0x00});
  EXPECT_NEAR(no_date.toDate(), Now(), 60.0 / kSecsPerDay);
  THDByteCollection not_bcd(std::vector<uint8_t>{0x20, 0x2A, 0x03, 0x05, 0x00, 0x00, 0x00});
  EXPECT_THROW(not_bcd.toDate(), EConvertError);
  THDByteCollection short_date(std::vector<uint8_t>{0x20, 0x24});
  EXPECT_THROW(short_date.toDate(), EListError);

  // Latin-1 names make the round trip through the one-byte form.
  THDByteCollection name;
  name.fromString("Caf\xC3\xA9", true);
  EXPECT_EQ(name.Bytes(), (std::vector<uint8_t>{'C', 'a', 'f', 0xE9}));
  EXPECT_EQ(name.ToString(), "Caf\xC3\xA9");
}

TEST(BdByteCollection, EqualRanges) {
  THDByteCollection a(std::vector<uint8_t>{1, 2, 3, 4});
  THDByteCollection b(std::vector<uint8_t>{9, 2, 3});
  THDByteCollection one(std::vector<uint8_t>{7});
  THDByteCollection same_one(std::vector<uint8_t>{7});
  THDByteCollection empty;
  struct Case {
    const THDByteCollection* other;
    int self_start, self_end, val_start, val_end;
    bool expected;
  } cases[] = {
      {&same_one, -1, -1, -1, -1, true},  {&b, -1, -1, -1, -1, false},   {&b, 1, 2, 1, 2, true},
      {&b, 0, 2, 0, 2, false},            {&b, 1, 3, 1, 2, false},       {&b, 2, 1, 2, 1, false},
      {&b, 1, 2, 1, 3, false},            {&empty, -1, -1, -1, -1, false}, {&b, -2, 1, 0, 3, false},
  };
  for (const Case& c : cases) {
    const THDByteCollection& self = c.other == &same_one ? one : a;
    EXPECT_EQ(self.Equal(*c.other, c.self_start, c.self_end, c.val_start, c.val_end), c.expected)
        << c.self_start << ".." << c.self_end << " vs " << c.val_start << ".." << c.val_end;
  }
}

TEST(BdByteCollection, StreamsAndDumps) {
  TMemoryStream source = stream_of({5, 6, 7});
  THDByteCollection c(std::vector<uint8_t>{1});
  c.fromStream(source, 10, false);
  EXPECT_EQ(c.Bytes(), (std::vector<uint8_t>{1, 5, 6, 7})) << "only what the stream held";
  c.fromStream(source, 2, true);
  EXPECT_EQ(c.Count(), 0);

  std::vector<uint8_t> seventeen(17);
  for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>(i);
  THDByteCollection dump(seventeen);
  const std::string hex = dump.toHexaNumericString(0);
  EXPECT_EQ(hex.substr(hex.size() - 10), "0F 10\r    ") << "a break behind the 17th byte";
  EXPECT_EQ(hex.find('\r'), hex.size() - 5);

  TStringList lines;
  dump.toHexaNumericStringList(lines, 16);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Strings(1), " 10");
  THDByteCollection().toHexaNumericStringList(lines, 16);
  EXPECT_EQ(lines.Count(), 2);

  TMemoryStream out;
  dump.ToStream(out);
  EXPECT_EQ(out.Bytes(), seventeen);
}

TEST(BdBinaryNumber, PacksAndUnpacksFields) {
  TBinaryNumber n;
  n.SetNumber(0, 1, 1);
  n.SetNumber(2, 31, 0);
  EXPECT_EQ(n.GetNumber(0, 31), 0x40000000u);
  n.Reset();
  n.SetNumber(0, 15, 0xC000);
  EXPECT_EQ(n.GetNumber(0, 1), 3u);
  EXPECT_EQ(n.GetNumber(5, 2), 0u);
  EXPECT_EQ(n.GetBitString(0, 7), "1 1000 000");

  TBinaryNumber word;
  word.SetNumber(0, 31, 0x12345678);
  EXPECT_EQ(word.Size(), 32);
  EXPECT_EQ(word.GetBinArrayBit(40), 0) << "beyond the size: the padding";
  EXPECT_EQ(word.GetNumber(4, 11), 0x23u);

  TBinaryNumber padded(1);
  padded.SetBinArrayBitAsBoolean(3, false);
  EXPECT_EQ(padded.GetNumber(0, 3), 0xEu) << "the gap is filled with the padding";
  EXPECT_TRUE(padded.GetBinArrayBitAsBoolean(100));
}

TEST(BdBinaryNumber, IndexesBeyondTheCellsAreRefused) {
  TBinaryNumber n;
  n.SetBinArrayBitAsBoolean(TBinaryNumber::kCells - 1, true);
  EXPECT_EQ(n.Size(), TBinaryNumber::kCells);
  EXPECT_THROW(n.SetBinArrayBitAsBoolean(TBinaryNumber::kCells, true), EArgumentOutOfRangeException);
  EXPECT_THROW(n.SetNumber(TBinaryNumber::kCells - 8, TBinaryNumber::kCells + 7, 0xFFFF),
               EArgumentOutOfRangeException);
  EXPECT_THROW(n.SetBinArrayBitAsBoolean(-1, true), EArgumentOutOfRangeException);
  EXPECT_EQ(n.GetBinArrayBit(-5), 0);
}

TEST(BdFileProbes, TypeIndicatorAndNumericVersion) {
  const auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  struct Case {
    std::string content;
    bool index, playlist, movie, clip;
  } cases[] = {
      {"INDX0200", true, false, false, false},
      {"INDX02A0", false, false, false, false},
      {"INDX020", false, false, false, false},  // 7 bytes
      {"MPLS0300", false, true, false, false},
      {"MOBJ0100", false, false, true, false},
      {"HDMV0200", false, false, false, false},  // a clip needs 24 bytes
      {"HDMV0200" + std::string(16, '\0'), false, false, false, true},
      {"HDMV    " + std::string(16, '\0'), false, false, false, false},
      {"HDMV  +1" + std::string(16, '\0'), false, false, false, true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = bytes(c.content);
    TMemoryStream s1(data), s2(data), s3(data), s4(data);
    EXPECT_EQ(is_index_stream(s1), c.index) << c.content;
    EXPECT_EQ(is_playlist_stream(s2), c.playlist) << c.content;
    EXPECT_EQ(is_movie_object_stream(s3), c.movie) << c.content;
    EXPECT_EQ(is_clip_info_stream(s4), c.clip) << c.content;
  }
  // A short stream is refused before anything is read.
  TMemoryStream seven(bytes("INDX020"));
  EXPECT_FALSE(is_index_stream(seven));
  EXPECT_EQ(seven.GetPosition(), 0);
  // The comparison stops at the first byte that differs.
  TMemoryStream other(bytes("IXDX0200"));
  EXPECT_FALSE(is_index_stream(other));
  EXPECT_EQ(other.GetPosition(), 2);
}

}  // namespace
}  // namespace qel

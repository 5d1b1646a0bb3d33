#include <gtest/gtest.h>

#include "core/rtl_exceptions.h"
#include "core/utils_text_args.h"
#include "log/log_objects.h"

namespace qel {
namespace {

// One argument of every kind.
TVarRecArray every_kind() {
  return {TVarRec::Integer(-5),
          TVarRec::Boolean(true),
          TVarRec::AnsiChar(0xE9),
          TVarRec::Extended(2.5),
          TVarRec::ShortString("short"),
          TVarRec::StoredAddress(EVarType::vtPointer, 0x1234),
          TVarRec::PChar("pchar"),
          TVarRec::StoredAddress(EVarType::vtObject, 0x10),
          TVarRec::StoredAddress(EVarType::vtClass, 0x20),
          TVarRec::WideChar(u'\u00E9'),
          TVarRec::PWideChar("wide \u00E9"),
          TVarRec::AnsiString("ansi"),
          TVarRec::Currency(-12345),
          TVarRec::Variant("variant"),
          TVarRec::StoredAddress(EVarType::vtInterface, 0x30),
          TVarRec::WideString("wide"),
          TVarRec::Int64(int64_t{1} << 40),
          TVarRec::UnicodeString("snow \u2603")};
}

void expect_same_arg(const TVarRec& a, const TVarRec& b, bool addresses_kept, size_t index) {
  SCOPED_TRACE("argument " + std::to_string(index));
  ASSERT_EQ(a.kind_code(), b.kind_code());
  switch (a.kind()) {
    case EVarType::vtExtended:
      EXPECT_EQ(a.float_value(), b.float_value());
      break;
    case EVarType::vtObject:
    case EVarType::vtClass:
    case EVarType::vtInterface:
      EXPECT_EQ(b.address(), addresses_kept ? a.address() : 0u);
      break;
    default:
      if (a.is_text_kind()) {
        EXPECT_EQ(a.text(), b.text());
      } else {
        EXPECT_EQ(a.int_value(), b.int_value());
      }
  }
}

TEST(LogTextEntry, PlainTextKeepsPercentSigns) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("100%");
  EXPECT_EQ(entry->text(), "100%");
  EXPECT_EQ(entry->translated_text(), "100%");
  EXPECT_EQ(entry->version(), 2);
  entry->store("%d of %s", {3, "files"});
  EXPECT_EQ(entry->text(), "3 of files");
  EXPECT_EQ(entry->format_string(), "%d of %s");
  entry->store("again");
  EXPECT_TRUE(entry->params().empty());
  EXPECT_EQ(entry->LocalisedStore("%s!", {"x"}).get(), entry.get());
  EXPECT_EQ(entry->text(), "x!");
}

TEST(LogTextEntry, ArgumentsAreCopiedNotReferenced) {
  auto entry = TLogTextFormatEntry::Create();
  {
    std::string transient = "gone soon";
    entry->store("%s", {transient});
    transient.assign("overwritten");
  }
  EXPECT_EQ(entry->text(), "gone soon");
}

TEST(LogTextEntry, FormatErrorsBecomeADiagnosticText) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("a \"%d\" and %d", {5});
  std::string message;
  try {
    Format("a \"%d\" and %d", {5});
  } catch (const Exception& e) {
    message = e.Message();
  }
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(entry->text(), "Log entry \"a \"\"%d\"\" and %d\" led to exception " + message +
                               "\nParam(s) dump (1)\n  Integer = 5\n");
  EXPECT_EQ(entry->translated_text(), entry->text());
}

TEST(LogTextEntry, BooleanCheckMarks) {
  auto entry = TLogTextFormatEntry::Create();
  const struct {
    ECheckValue value;
    bool reads_true;
  } table[] = {{cv_checkbox_with_check, true}, {cv_radio_button, true}, {cv_checkmark, false},
               {cv_black_square_button, false}, {cv_nothing, false}};
  for (const auto& row : table) {
    entry->set_checked(row.value);
    EXPECT_EQ(entry->bool_value(), row.reads_true) << int(row.value);
  }
  entry->set_bool(true);
  EXPECT_EQ(entry->checked(), cv_checkbox_with_check);
  entry->set_bool(false);
  EXPECT_EQ(entry->checked(), cv_black_square_button);
}

TEST(LogTextEntry, EveryArgumentKindRoundTripsThroughTheBinaryPayload) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("fmt \u00E9", every_kind());
  entry->set_checked(cv_gear);
  TMemoryStream s;
  entry->save_to_stream(s, true);
  s.SetPosition(0);
  TBinLogHeader header;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(header, s, payload));
  ILogTextFormatEntryRef back;
  ASSERT_TRUE(TLogTextFormatEntry::Load(header, &payload, back));
  EXPECT_EQ(std::dynamic_pointer_cast<TLogTextFormatEntry>(back)->version(), 1);
  EXPECT_EQ(payload.GetPosition(), payload.GetSize()) << "the payload is read exactly";
  EXPECT_EQ(back->format_string(), "fmt \u00E9");
  EXPECT_EQ(back->checked(), cv_gear);
  const TVarRecArray original = every_kind();
  ASSERT_EQ(back->params().size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) expect_same_arg(original[i], back->params()[i], true, i);

  ILogTextFormatEntryRef none;
  header.block_id = log_tag_event();
  EXPECT_FALSE(TLogTextFormatEntry::Load(header, &payload, none));
  EXPECT_FALSE(TLogTextFormatEntry::Load(TBinLogHeader::Prepare(log_tag_text_entry()), nullptr, none));
  EXPECT_EQ(none, nullptr);
}

TEST(LogTextEntry, PlainPayloadBytes) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("hi %d", {TVarRec::Integer(-1)});
  entry->set_checked(cv_checkmark);
  TMemoryStream s;
  entry->save_to_stream(s, false);
  // length 5 (signed form), "hi %d", check mark 4, one argument, kind 0, -1 (signed form)
  const std::vector<uint8_t> expected = {0x85, 'h', 'i', ' ', '%', 'd', 0x04, 0x81, 0x00, 0xFF};
  EXPECT_EQ(s.Bytes(), expected);
}

TEST(LogTextEntry, DamagedPayloadsRaiseReadErrors) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("%s %d", {"abc", 7});
  TMemoryStream s;
  entry->save_to_stream(s, false);
  const std::vector<uint8_t> good = s.Bytes();
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TMemoryStream shortened(std::span<const uint8_t>(good.data(), cut));
    shortened.SetPosition(0);
    auto target = TLogTextFormatEntry::Create(1);
    EXPECT_THROW(target->load_inner(shortened), EReadError) << cut;
  }
  // An argument kind that does not exist.
  std::vector<uint8_t> bad = {0x80, 0x00, 0x81, 0x40};
  TMemoryStream unknown(bad);
  unknown.SetPosition(0);
  EXPECT_THROW(TLogTextFormatEntry::Create(1)->load_inner(unknown), EReadError);
}

TEST(LogTextEntry, JsonFormAndRoundTrip) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("x");
  TLogJson plain = TLogJson::object();
  entry->save_to_json(plain, true);  // no class-name wrapper for text entries
  EXPECT_EQ(plain.dump(), R"({"fmt":"x","a":[],"c":0})");

  entry->store("all kinds", every_kind());
  entry->set_checked(cv_eye);
  TLogJson o = TLogJson::object();
  entry->save_to_json(o, false);
  EXPECT_EQ(o["a"][12]["v"], -1.2345);
  EXPECT_FALSE(o["a"][7].contains("v"));
  EXPECT_EQ(o["a"][2]["v"], "\u00E9") << "an 8-bit character is written as its character";

  auto back = TLogTextFormatEntry::Create();
  back->load_from_json(TLogJson::parse(o.dump()));
  EXPECT_EQ(back->format_string(), "all kinds");
  EXPECT_EQ(back->checked(), cv_eye);
  const TVarRecArray original = every_kind();
  ASSERT_EQ(back->params().size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) {
    const bool kept = original[i].kind() == EVarType::vtPointer;
    expect_same_arg(original[i], back->params()[i], kept, i);
  }
}

TEST(LogTextEntry, JsonReaderToleratesOddInput) {
  auto entry = TLogTextFormatEntry::Create();
  entry->store("old", {1});
  const std::string long_text(300, 'x');
  entry->load_from_json(TLogJson::parse(R"({"fmt":"%s","c":999,"a":[{"t":4,"v":")" + long_text +
                                        R"("},{"t":"nonsense"},7,{"t":9}]})"));
  EXPECT_EQ(entry->checked(), cv_nothing);
  ASSERT_EQ(entry->params().size(), 3u);
  EXPECT_EQ(entry->params()[0].text().size(), 254u);
  EXPECT_EQ(entry->params()[1].kind(), EVarType::vtInteger);
  EXPECT_EQ(entry->params()[2].kind(), EVarType::vtWideChar);
  EXPECT_EQ(entry->params()[2].int_value(), 0);
  entry->load_from_json(TLogJson::parse(R"({"fmt":"no args"})"));
  EXPECT_TRUE(entry->params().empty());
}

}  // namespace
}  // namespace qel

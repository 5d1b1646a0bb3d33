#include <cmath>

#include "core/core_interfaces.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"
#include "core/utils_text_args.h"
#include "log/log_objects.h"
#include "log/log_helpers.h"

namespace qel {

namespace {

std::string quoted_doubling(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Bytes of the 8-bit kinds as JSON text: kept when they are UTF-8, else each
// byte as the character of that code.
std::string bytes_as_text(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::u16string units;
  for (unsigned char c : bytes) units.push_back(static_cast<char16_t>(c));
  return utf16_to_utf8(units);
}

TLogJson arg_to_json(const TVarRec& arg) {
  TLogJson item = TLogJson::object();
  item["t"] = arg.kind_code();
  switch (arg.kind()) {
    case EVarType::vtInteger:
    case EVarType::vtInt64:
      item["v"] = arg.int_value();
      break;
    case EVarType::vtBoolean:
      item["v"] = arg.int_value() != 0;
      break;
    case EVarType::vtChar:
      item["v"] = utf16_to_utf8(std::u16string(1, static_cast<char16_t>(arg.int_value() & 0xFF)));
      break;
    case EVarType::vtWideChar:
      item["v"] = bytes_as_text(utf16_to_utf8(std::u16string(1, static_cast<char16_t>(arg.int_value()))));
      break;
    case EVarType::vtExtended:
      item["v"] = arg.float_value();
      break;
    case EVarType::vtString:
    case EVarType::vtPChar:
    case EVarType::vtAnsiString:
    case EVarType::vtPWideChar:
    case EVarType::vtWideString:
    case EVarType::vtUnicodeString:
    case EVarType::vtVariant:
      item["v"] = bytes_as_text(arg.text());
      break;
    case EVarType::vtPointer:
      item["v"] = arg.address();
      break;
    case EVarType::vtCurrency:
      item["v"] = static_cast<double>(arg.int_value()) / 10000.0;
      break;
    default:  // object, class, interface: the address means nothing elsewhere
      break;
  }
  return item;
}

TVarRec arg_from_json(const TLogJson& item) {
  const int64_t code = json_int(item, "t");
  const TLogJson* v = json_find(item, "v");
  const std::string text = v ? json_string(*v) : std::string();
  switch (code) {
    case 0:
      return TVarRec::Integer(static_cast<int32_t>(v ? json_int(*v) : 0));
    case 1:
      return TVarRec::Boolean(v && json_bool(*v));
    case 2: {
      // The character's code when it fits a byte, so that 8-bit characters
      // come back as they were written.
      const std::u16string units = utf8_to_utf16(text);
      if (!units.empty() && units[0] < 0x100) return TVarRec::AnsiChar(static_cast<uint8_t>(units[0]));
      return TVarRec::AnsiChar(text.empty() ? 0 : static_cast<uint8_t>(text[0]));
    }
    case 3:
      return TVarRec::Extended(v ? json_double(*v) : 0.0);
    case 4:
      return TVarRec::ShortString(std::string_view(text).substr(0, 254));
    case 5:
      return TVarRec::StoredAddress(EVarType::vtPointer, static_cast<uint64_t>(v ? json_int(*v) : 0));
    case 6:
      return TVarRec::PChar(text);
    case 7:
    case 8:
    case 14:
      return TVarRec::StoredAddress(static_cast<EVarType>(code), 0);
    case 9: {
      const std::u16string units = utf8_to_utf16(text);
      return TVarRec::WideChar(units.empty() ? u'\0' : units[0]);
    }
    case 10:
      return TVarRec::PWideChar(text);
    case 11:
      return TVarRec::AnsiString(text);
    case 12:
      return TVarRec::Currency(static_cast<int64_t>(std::llround((v ? json_double(*v) : 0.0) * 10000.0)));
    case 13:
      return TVarRec::Variant(text);
    case 15:
      return TVarRec::WideString(text);
    case 16:
      return TVarRec::Int64(v ? json_int(*v) : 0);
    case 17:
      return TVarRec::UnicodeString(text);
    default:
      return TVarRec::Unknown(static_cast<uint8_t>(code < 0 || code > 255 ? 255 : code));
  }
}

}  // namespace

TLogTextFormatEntry::TLogTextFormatEntry(int32_t aVersion) : NmVersion(aVersion) {}

std::string TLogTextFormatEntry::text_with(std::string_view fmt, bool translated) {
  try {
    if (FParams.empty()) return translated ? translate(fmt, true) : std::string(fmt);
    return Format(translated ? translate(fmt, true) : std::string(fmt), FParams);
  } catch (const Exception& e) {
    std::string out = "Log entry " + quoted_doubling(Ffmt_str) + " led to exception " + e.Message() + "\n";
    out += "Param(s) dump (" + std::to_string(FParams.size()) + ")\n";
    for (const auto& arg : FParams) out += "  " + arg_to_debug_text(arg) + "\n";
    return out;
  }
}

std::string TLogTextFormatEntry::text() { return text_with(Ffmt_str, false); }
std::string TLogTextFormatEntry::translated_text() { return text_with(Ffmt_str, true); }

void TLogTextFormatEntry::store(std::string_view fmt) {
  Ffmt_str = fmt;
  free_arg_list(FParams);
}

void TLogTextFormatEntry::store(std::string_view fmt, TFormatArgs params) {
  Ffmt_str = fmt;
  FParams = copy_arg_list(params);
}

ILogTextFormatEntryRef TLogTextFormatEntry::LocalisedStore(std::string_view fmt) {
  store(fmt);
  return shared_from_this();
}

ILogTextFormatEntryRef TLogTextFormatEntry::LocalisedStore(std::string_view fmt, TFormatArgs params) {
  store(fmt, params);
  return shared_from_this();
}

void TLogTextFormatEntry::save_inner(TStream& s) {
  TStreamHelper::write_utf8_string(s, Ffmt_str);
  TStreamHelper::write_byte_value(s, FChecked);
  log_write_uvint(s, FParams.size());
  for (const auto& arg : FParams) write_arg(s, arg);
}

void TLogTextFormatEntry::load_inner(TStream& s) {
  std::string fmt;
  TStreamHelper::read_utf8_string(s, fmt);
  const uint8_t check = TStreamHelper::read_byte(s);
  uint64_t count = 0;
  TStreamHelper::read_vint64(s, count);
  TVarRecArray params;
  // No reserve: the count comes from the data. Each argument takes at least
  // one byte, so a damaged count ends at the end of the stream.
  for (uint64_t i = 0; i < count; ++i) {
    TVarRec arg;
    read_arg(s, arg);
    if (arg.kind_code() >= kVarTypeCount) throw EReadError("Unknown argument type in a log text entry");
    params.push_back(std::move(arg));
  }
  Ffmt_str = std::move(fmt);
  FChecked = check < kCheckValueCount ? static_cast<ECheckValue>(check) : cv_nothing;
  FParams = std::move(params);
}

void TLogTextFormatEntry::save_to_stream(TStream& s, bool write_header) {
  log_save_framed(s, write_header, log_tag_text_entry(), class_name, shared_from_this(),
                  [this](TStream& payload) { save_inner(payload); });
}

bool TLogTextFormatEntry::Load(const TBinLogHeader& header, TStream* src, ILogTextFormatEntryRef& inst) {
  inst.reset();
  if (!src || header.block_id != log_tag_text_entry()) return false;
  auto entry = Create(1);
  entry->load_inner(*src);
  inst = entry;
  return true;
}

void TLogTextFormatEntry::save_to_json(TLogJson& O, bool) {
  O["fmt"] = bytes_as_text(Ffmt_str);
  TLogJson args = TLogJson::array();
  for (const auto& arg : FParams) args.push_back(arg_to_json(arg));
  O["a"] = std::move(args);
  O["c"] = static_cast<int>(FChecked);
}

void TLogTextFormatEntry::load_from_json(const TLogJson& O) {
  Ffmt_str = json_string(O, "fmt");
  const int64_t check = json_int(O, "c");
  FChecked = check >= 0 && check < kCheckValueCount ? static_cast<ECheckValue>(check) : cv_nothing;
  FParams.clear();
  if (const TLogJson* a = json_find(O, "a"); a && a->is_array()) {
    for (const auto& item : *a) {
      if (item.is_object()) FParams.push_back(arg_from_json(item));
    }
  }
}

}  // namespace qel

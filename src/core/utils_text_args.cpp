#include "core/utils_text_args.h"

#include <bit>

#include "core/rtl_exceptions.h"
#include "core/utf_convert.h"
#include "core/utils_streams.h"

namespace qel {

TVarRecArray copy_arg_list(TFormatArgs args) { return TVarRecArray(args.begin(), args.end()); }

void free_arg_list(TVarRecArray& list) {
  list.clear();
  list.shrink_to_fit();
}

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string wide_char_text(const TVarRec& arg) {
  const char16_t ch = static_cast<char16_t>(arg.int_value());
  return utf16_to_utf8(std::u16string_view(&ch, 1));
}

}  // namespace

std::string arg_to_text(const TVarRec& arg) {
  switch (arg.kind()) {
    case EVarType::vtInteger:
    case EVarType::vtInt64:
      return std::to_string(arg.int_value());
    case EVarType::vtBoolean:
      return arg.int_value() ? "True" : "False";
    case EVarType::vtChar:
      return std::string(1, static_cast<char>(arg.int_value()));
    case EVarType::vtWideChar:
      return wide_char_text(arg);
    case EVarType::vtExtended:
      return FloatToStr(arg.float_value());
    case EVarType::vtCurrency:
      return CurrToStr(arg.int_value());
    case EVarType::vtPointer:
    case EVarType::vtObject:
    case EVarType::vtClass:
    case EVarType::vtInterface:
      return "$" + IntToHex(arg.address(), 16);
    default:
      return arg.is_text_kind() ? arg.text() : std::string();
  }
}

std::string arg_to_debug_text(const TVarRec& arg) {
  const uint64_t word = static_cast<uint64_t>(arg.int_value());
  switch (arg.kind()) {
    case EVarType::vtInteger: return "Integer = " + std::to_string(arg.int_value());
    case EVarType::vtBoolean: return std::string("Boolean = ") + (arg.int_value() ? "-1" : "0");
    case EVarType::vtChar:
      return "Ansichar = " + quoted(std::string(1, static_cast<char>(arg.int_value()))) + " (#$" +
             IntToHex(word & 0xFF, 2) + ")";
    case EVarType::vtExtended: return "Extended = " + FloatToStr(arg.float_value());
    case EVarType::vtString: return "ShortString = " + quoted(arg.text());
    case EVarType::vtPointer: return "Pointer = $" + IntToHex(word, 32);
    case EVarType::vtPChar: return "PAnsichar = " + quoted(arg.text());
    case EVarType::vtObject: return "Tobject = $" + IntToHex(word, 32);
    case EVarType::vtClass: return "TClass = $" + IntToHex(word, 32);
    case EVarType::vtWideChar:
      return "Widechar = " + quoted(wide_char_text(arg)) + " (#$" + IntToHex(word & 0xFFFF, 4) + ")";
    case EVarType::vtPWideChar: return "PWidechar = " + quoted(arg.text());
    case EVarType::vtAnsiString: return "Ansistring = " + quoted(arg.text());
    case EVarType::vtCurrency: return "Currency = " + CurrToStr(arg.int_value());
    case EVarType::vtVariant: return "Variant = " + arg.text();
    case EVarType::vtInterface: return "Interface = $" + IntToHex(word, 32);
    case EVarType::vtWideString:
    case EVarType::vtUnicodeString: return "Widestring = " + quoted(arg.text());
    case EVarType::vtInt64: return "Int64 = " + std::to_string(arg.int_value());
  }
  return "unknow type (" + std::to_string(arg.kind_code()) + ") data = $" + IntToHex(word, 32);
}

void write_arg(TStream& stream, const TVarRec& arg) {
  TStreamHelper::write_byte_value(stream, arg.kind_code());
  switch (arg.kind()) {
    case EVarType::vtInteger:
      TStreamHelper::write_vint_signed(stream, static_cast<int32_t>(arg.int_value()));
      break;
    case EVarType::vtBoolean:
    case EVarType::vtChar:
      TStreamHelper::write_byte_value(stream, static_cast<uint8_t>(arg.int_value()));
      break;
    case EVarType::vtExtended:
      TStreamHelper::write_u64_le(stream, std::bit_cast<uint64_t>(arg.float_value()));
      break;
    case EVarType::vtCurrency:
    case EVarType::vtInt64:
    case EVarType::vtPointer:
    case EVarType::vtObject:
    case EVarType::vtClass:
    case EVarType::vtInterface:
      TStreamHelper::write_u64_le(stream, static_cast<uint64_t>(arg.int_value()));
      break;
    case EVarType::vtString:
    case EVarType::vtPChar:
    case EVarType::vtAnsiString:
      TStreamHelper::write_ansi_vint(stream, arg.text());
      break;
    case EVarType::vtWideChar: {
      const uint16_t v = static_cast<uint16_t>(arg.int_value());
      const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      TStreamHelper::write_buffer(stream, b, 2);
      break;
    }
    case EVarType::vtPWideChar:
    case EVarType::vtWideString:
    case EVarType::vtUnicodeString:
    case EVarType::vtVariant:
      TStreamHelper::write_utf8_string(stream, arg.text());
      break;
  }
}

void read_arg(TStream& stream, TVarRec& arg) {
  const uint8_t code = TStreamHelper::read_byte(stream);
  if (code >= kVarTypeCount) {
    arg = TVarRec::Unknown(code);
    return;
  }
  const auto kind = static_cast<EVarType>(code);
  std::string text;
  switch (kind) {
    case EVarType::vtInteger: {
      int32_t v = 0;
      TStreamHelper::read_svint32(stream, v);
      arg = TVarRec::Integer(v);
      break;
    }
    case EVarType::vtBoolean:
      arg = TVarRec::Boolean(TStreamHelper::read_byte(stream) != 0);
      break;
    case EVarType::vtChar:
      arg = TVarRec::AnsiChar(TStreamHelper::read_byte(stream));
      break;
    case EVarType::vtWideChar: {
      uint8_t b[2];
      TStreamHelper::read_buffer(stream, b, 2);
      arg = TVarRec::WideChar(static_cast<char16_t>(b[0] | (b[1] << 8)));
      break;
    }
    case EVarType::vtExtended:
      arg = TVarRec::Extended(std::bit_cast<double>(stream_read_u64_le(stream)));
      break;
    case EVarType::vtCurrency:
      arg = TVarRec::Currency(static_cast<int64_t>(stream_read_u64_le(stream)));
      break;
    case EVarType::vtInt64:
      arg = TVarRec::Int64(static_cast<int64_t>(stream_read_u64_le(stream)));
      break;
    case EVarType::vtPointer:
    case EVarType::vtObject:
    case EVarType::vtClass:
    case EVarType::vtInterface:
      arg = TVarRec::StoredAddress(kind, stream_read_u64_le(stream));
      break;
    case EVarType::vtString:
      TStreamHelper::read_ansi_vint(stream, text);
      arg = TVarRec::ShortString(text);
      break;
    case EVarType::vtPChar:
      TStreamHelper::read_ansi_vint(stream, text);
      arg = TVarRec::PChar(text);
      break;
    case EVarType::vtAnsiString:
      TStreamHelper::read_ansi_vint(stream, text);
      arg = TVarRec::AnsiString(text);
      break;
    case EVarType::vtPWideChar:
      TStreamHelper::read_utf8_string(stream, text);
      arg = TVarRec::PWideChar(text);
      break;
    case EVarType::vtWideString:
      TStreamHelper::read_utf8_string(stream, text);
      arg = TVarRec::WideString(text);
      break;
    case EVarType::vtUnicodeString:
      TStreamHelper::read_utf8_string(stream, text);
      arg = TVarRec::UnicodeString(text);
      break;
    case EVarType::vtVariant:
      TStreamHelper::read_utf8_string(stream, text);
      arg = TVarRec::Variant(text);
      break;
  }
}

std::string tolerant_format(std::string_view format, TFormatArgs args) {
  if (format.empty()) return {};
  const TVarRecArray list = copy_arg_list(args);
  auto append_arg = [&list](std::string& out, int64_t index) {
    if (index >= 0 && static_cast<size_t>(index) < list.size())
      out += arg_to_text(list[static_cast<size_t>(index)]);
    else
      out += "[arg. out of range]";
  };
  std::string out;
  out.reserve(format.size() + 32);
  int64_t previous = -1;
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    const char c = format[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    size_t d = i;
    int64_t number = 0;
    while (d < n && format[d] >= '0' && format[d] <= '9') {
      if (number < 100000000) number = number * 10 + (format[d] - '0');
      ++d;
    }
    int64_t index;
    if (d < n && format[d] == ':') {
      index = number;
      i = d + 1;
    } else {
      index = previous + 1;
      i = d;
    }
    while (i < n && (format[i] == '-' || format[i] == '.' || format[i] == ':' || (format[i] >= '0' && format[i] <= '9')))
      ++i;
    if (i >= n) {  // a directive cut off by the end of the text
      append_arg(out, index);
      break;
    }
    const char letter = format[i++];
    if (letter == '%') {
      out.push_back('%');
      continue;
    }
    append_arg(out, index);
    previous = index;
  }
  return out;
}

std::string safe_format(std::string_view format, TFormatArgs args) {
  try {
    return Format(format, args);
  } catch (const EConvertError&) {
    return tolerant_format(format, args);
  }
}

}  // namespace qel

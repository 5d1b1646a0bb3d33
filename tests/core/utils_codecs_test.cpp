#include "core/utils_codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Expected texts produced by `base64 -w0`, `basenc --base64url -w0` and `xxd -p`.
struct CodecCase {
  const char* hex;
  const char* base64;
  const char* base64url;
};

const CodecCase kCodecCases[] = {
    {"", "", ""},
    {"61", "YQ==", "YQ=="},
    {"6162", "YWI=", "YWI="},
    {"616263", "YWJj", "YWJj"},
    {"61626364", "YWJjZA==", "YWJjZA=="},
    {"fbff", "+/8=", "-_8="},
    {"00", "AA==", "AA=="},
    {"0000", "AAA=", "AAA="},
    {"000000", "AAAA", "AAAA"},
    {"fbefbe", "++++", "----"},
    {"3ebf", "Pr8=", "Pr8="},
    {"00ff7f80fe01", "AP9/gP4B", "AP9_gP4B"},
    {"48656c6c6f2c20576f726c6421", "SGVsbG8sIFdvcmxkIQ==", "SGVsbG8sIFdvcmxkIQ=="},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1ff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh/w8fLz9PX29/j5+vv8/f7/",
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh_w8fLz9PX29_j5-vv8_f7_"},
};

TEST(Base64, EncodingMatchesCoreutils) {
  for (const auto& c : kCodecCases) {
    const std::vector<uint8_t> data = from_hex(c.hex);
    EXPECT_EQ(base64_encode(data), c.base64) << c.hex;
    EXPECT_EQ(base64_encode(data, true), c.base64url) << c.hex;
    EXPECT_EQ(base64_encode_buffer(data.data(), data.size(), true), c.base64url) << c.hex;
    EXPECT_EQ(base64_encode_ansi(data, false), c.base64) << c.hex;
    EXPECT_EQ(base64_encode_bytes(data), bytes_of(c.base64)) << c.hex;
    EXPECT_EQ(base64_encode_bytes(data.data(), data.size(), true), bytes_of(c.base64url)) << c.hex;
  }
}

TEST(Base64, BothAlphabetsDecodeBack) {
  for (const auto& c : kCodecCases) {
    std::vector<uint8_t> out{0xEE};
    EXPECT_TRUE(base64_decode(c.base64, out)) << c.base64;
    EXPECT_EQ(out, from_hex(c.hex)) << c.base64;
    EXPECT_TRUE(base64_decode_text(c.base64url, out)) << c.base64url;
    EXPECT_EQ(out, from_hex(c.hex)) << c.base64url;
  }
}

TEST(Base64, DecodingStopsAndReports) {
  struct Case {
    std::string text;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"YW Jj", "abc", true},          // blank inside a group
      {"Y\tW\r\nJ j", "abc", true},     // every kind of skipped blank
      {"YQ", "a", true},               // missing padding
      {"YWI", "ab", true},
      {"Y", "", true},                 // a single pending value gives nothing
      {"YQ==junk", "a", true},         // nothing after "=" is looked at
      {"YQ*", "a", false},             // invalid character, earlier bytes kept
      {"YWJj*YWJj", "abc", false},
      {"+/8=", "\xFB\xFF", true},
      {"-_8=", "\xFB\xFF", true},
      {"+_-/", "\xFB\xFF\xBF", true},  // mixed alphabets
      {std::string("YWJj\0ZZZZ", 9), "abc", true},  // NUL ends the data
      {"YWJj\xC3\xA9", "abc", false},  // a character outside the alphabet (é)
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(base64_decode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, bytes_of(c.bytes)) << c.text;
  }
}

TEST(Base64, DecodeTextTrimsOnlyTheEnds) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(base64_decode_text(" \r\n\tYWJj \n", out));
  EXPECT_EQ(out, bytes_of("abc"));
  EXPECT_TRUE(base64_decode_text("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(base64_decode_text("YWJj.", out));
  EXPECT_EQ(out, bytes_of("abc"));

  const char buffer[] = "YWJjZA==ignored";
  EXPECT_TRUE(base64_decode_text(buffer, 4, out));
  EXPECT_EQ(out, bytes_of("abc"));
  EXPECT_TRUE(base64_decode_text("YWI=", 0, out));  // count below 1: up to the NUL
  EXPECT_EQ(out, bytes_of("ab"));
}

TEST(Base64, TextOfAStringInACodePage) {
  EXPECT_EQ(base64_encode_text("abc"), bytes_of("YWJj"));
  // "é" is C3 A9 in UTF-8 and E9 in Windows-1252.
  EXPECT_EQ(base64_encode_text("\xC3\xA9"), bytes_of("w6k="));
  EXPECT_EQ(base64_encode_text("\xC3\xA9", 1252), bytes_of("6Q=="));
}

TEST(Hex, EncodingMatchesXxd) {
  for (const auto& c : kCodecCases) {
    const std::vector<uint8_t> data = from_hex(c.hex);
    std::string upper = c.hex;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex_encode(data), c.hex);
    EXPECT_EQ(hex_encode(data, true), upper);
    EXPECT_EQ(hex_encode_ansi(data, false), c.hex);
    EXPECT_EQ(hex_encode_buffer(data.data(), data.size(), true), upper);
    std::vector<uint8_t> back;
    EXPECT_TRUE(hex_decode(upper, back));
    EXPECT_EQ(back, data);
  }
}

TEST(Hex, DecodingRules) {
  struct Case {
    std::string text;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"0a ff", "\x0A\xFF", true},
      {"0 a\tf\r\nF", "\x0A\xFF", true},  // blanks inside a pair
      {"0g", "", false},
      {"abc", "\xAB", true},  // a lone last digit is dropped
      {"ab!cd", "\xAB", false},
      {"", "", true},
      {" ", "", true},
      {"a", "", false},
      {"\xC3\xA9", "", false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out{1, 2};
    EXPECT_EQ(hex_decode(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, bytes_of(c.bytes)) << c.text;
  }
}

// Content bytes from `openssl asn1parse -genstr OID:<text>`.
TEST(Oid, MatchesOpensslEncoding) {
  struct Case {
    const char* text;
    const char* content_hex;
  };
  const Case cases[] = {
      {"1.2.840.113549", "2a864886f70d"},
      {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
      {"2.16.840.1.101.3.4.2.1", "608648016503040201"},
      {"1.3.6.1.4.1.311.21.20", "2b0601040182371514"},
      {"2.5.4.3", "550403"},
      {"0.9.2342.19200300.100.1.25", "0992268993f22c640119"},
      {"1.3.14.3.2.26", "2b0e03021a"},
      {"1.2.840.10045.3.1.7", "2a8648ce3d030107"},
      {"1.3.6.1.4.1.99999.4294967295.18446744073709551615", "2b06010401868d1f8fffffff7f81ffffffffffffffff7f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oid_to_text(from_hex(c.content_hex)), c.text);
    EXPECT_EQ(hex_encode(text_to_oid(c.text)), c.content_hex) << c.text;
  }
}

TEST(Oid, EdgesOfTheTextAndTheBytes) {
  EXPECT_EQ(oid_to_text({}), "");
  EXPECT_EQ(oid_to_text(from_hex("2a")), "1.2");
  EXPECT_EQ(oid_to_text(from_hex("2a8648")), "1.2.840");
  EXPECT_EQ(oid_to_text(from_hex("2a864886")), "1.2.840");  // cut-off number left out
  EXPECT_TRUE(text_to_oid("").empty());
  EXPECT_EQ(hex_encode(text_to_oid("1 2 840")), "2a8648");     // blanks separate too
  EXPECT_EQ(hex_encode(text_to_oid("1.2.840;7.8")), "2a8648");  // other characters end the text
  EXPECT_EQ(hex_encode(text_to_oid("2")), "50");
  // A number too long for 64 bits wraps instead of overflowing.
  EXPECT_NO_FATAL_FAILURE(text_to_oid("1.2.99999999999999999999999999999"));
}

TEST(Url, EncodeAndDecode) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"a b~\xC3\xA9", "a+b%7e%c3%a9"},
      {"AZaz09-_.", "AZaz09-_."},
      {"a&b=c/d?e", "a%26b%3dc%2fd%3fe"},
      {std::string("\x00\xFF+%", 4), "%00%ff%2b%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_encode_ansi(c.text), c.encoded);
    EXPECT_EQ(url_encode(c.text), bytes_of(c.encoded));
    EXPECT_EQ(url_decode(c.encoded), c.text);
    EXPECT_EQ(url_decode_ansi(c.encoded), c.text);
  }
}

TEST(Url, DecodeKeepsIncompleteEscapes) {
  EXPECT_EQ(url_decode("100%"), "100%");
  EXPECT_EQ(url_decode("a%4"), "a%4");
  EXPECT_EQ(url_decode("%zz%41"), "%zzA");
  EXPECT_EQ(url_decode("%4A%4a"), "JJ");
  EXPECT_EQ(url_decode("a+b%20c"), "a b c");
}

}  // namespace
}  // namespace qel

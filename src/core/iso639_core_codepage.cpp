// The code-page dictionary: the code pages the system can convert, found by
// number or name, and conversions of 8-bit text through them.
#include <algorithm>

#include "core/iso639_core.h"
#include "core/rtl_format.h"
#include "core/utf_convert.h"
#include "core/utils_text.h"

namespace qel {
namespace {

struct CodePageRow {
  uint32_t number;
  uint32_t max_char_size;
  const char* description;
};

// The Windows code pages with their descriptions; those the system's iconv
// cannot convert (CP720, most Mac pages, ...) are left out when the
// dictionary is filled, so they read as not installed.
constexpr CodePageRow kCodePages[] = {
    {37, 1, "IBM EBCDIC - U.S./Canada"},
    {437, 1, "OEM - United States"},
    {500, 1, "IBM EBCDIC - International"},
    {708, 1, "Arabic - ASMO"},
    {720, 1, "Arabic - Transparent ASMO"},
    {737, 1, "OEM - Greek 437G"},
    {775, 1, "OEM - Baltic"},
    {850, 1, "OEM - Multilingual Latin I"},
    {852, 1, "OEM - Latin II"},
    {855, 1, "OEM - Cyrillic"},
    {857, 1, "OEM - Turkish"},
    {858, 1, "OEM - Multilingual Latin I + Euro"},
    {860, 1, "OEM - Portuguese"},
    {861, 1, "OEM - Icelandic"},
    {862, 1, "OEM - Hebrew"},
    {863, 1, "OEM - Canadian French"},
    {864, 1, "OEM - Arabic"},
    {865, 1, "OEM - Nordic"},
    {866, 1, "OEM - Russian"},
    {869, 1, "OEM - Modern Greek"},
    {870, 1, "IBM EBCDIC - Multilingual/ROECE (Latin-2)"},
    {874, 1, "ANSI/OEM - Thai"},
    {875, 1, "IBM EBCDIC - Modern Greek"},
    {932, 2, "ANSI/OEM - Japanese Shift-JIS"},
    {936, 2, "ANSI/OEM - Simplified Chinese GBK"},
    {949, 2, "ANSI/OEM - Korean"},
    {950, 2, "ANSI/OEM - Traditional Chinese Big5"},
    {1026, 1, "IBM EBCDIC - Turkish (Latin-5)"},
    {1047, 1, "IBM EBCDIC - Latin-1/Open System"},
    {1140, 1, "IBM EBCDIC - U.S./Canada (37 + Euro)"},
    {1141, 1, "IBM EBCDIC - Germany (20273 + Euro)"},
    {1142, 1, "IBM EBCDIC - Denmark/Norway (20277 + Euro)"},
    {1143, 1, "IBM EBCDIC - Finland/Sweden (20278 + Euro)"},
    {1144, 1, "IBM EBCDIC - Italy (20280 + Euro)"},
    {1145, 1, "IBM EBCDIC - Latin America/Spain (20284 + Euro)"},
    {1146, 1, "IBM EBCDIC - United Kingdom (20285 + Euro)"},
    {1147, 1, "IBM EBCDIC - France (20297 + Euro)"},
    {1148, 1, "IBM EBCDIC - International (500 + Euro)"},
    {1149, 1, "IBM EBCDIC - Icelandic (20871 + Euro)"},
    {1250, 1, "ANSI - Central Europe"},
    {1251, 1, "ANSI - Cyrillic"},
    {1252, 1, "ANSI - Latin I"},
    {1253, 1, "ANSI - Greek"},
    {1254, 1, "ANSI - Turkish"},
    {1255, 1, "ANSI - Hebrew"},
    {1256, 1, "ANSI - Arabic"},
    {1257, 1, "ANSI - Baltic"},
    {1258, 1, "ANSI/OEM - Viet Nam"},
    {1361, 2, "Korean - Johab"},
    {10000, 1, "MAC - Roman"},
    {10001, 2, "MAC - Japanese"},
    {10002, 2, "MAC - Traditional Chinese Big5"},
    {10003, 2, "MAC - Korean"},
    {10004, 1, "MAC - Arabic"},
    {10005, 1, "MAC - Hebrew"},
    {10006, 1, "MAC - Greek I"},
    {10007, 1, "MAC - Cyrillic"},
    {10008, 2, "MAC - Simplified Chinese GB 2312"},
    {10010, 1, "MAC - Romania"},
    {10017, 1, "MAC - Ukraine"},
    {10021, 1, "MAC - Thai"},
    {10029, 1, "MAC - Latin II"},
    {10079, 1, "MAC - Icelandic"},
    {10081, 1, "MAC - Turkish"},
    {10082, 1, "MAC - Croatia"},
    {20127, 1, "US-ASCII"},
    {20866, 1, "Russian - KOI8-R"},
    {21866, 1, "Ukrainian - KOI8-U"},
    {28591, 1, "ISO 8859-1 Latin I"},
    {28592, 1, "ISO 8859-2 Central Europe"},
    {28593, 1, "ISO 8859-3 Latin 3"},
    {28594, 1, "ISO 8859-4 Baltic"},
    {28595, 1, "ISO 8859-5 Cyrillic"},
    {28596, 1, "ISO 8859-6 Arabic"},
    {28597, 1, "ISO 8859-7 Greek"},
    {28598, 1, "ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, 1, "ISO 8859-9 Latin 5"},
    {28603, 1, "ISO 8859-13 Latin 7"},
    {28605, 1, "ISO 8859-15 Latin 9"},
    {65000, 5, "Unicode (UTF-7)"},
    {65001, 4, "Unicode (UTF-8)"},
};

const CodePageRow* code_page_row(uint32_t number) {
  for (const CodePageRow& r : kCodePages)
    if (r.number == number) return &r;
  return nullptr;
}

// Lead-byte ranges of the double-byte code pages (pairs of first and last).
void set_lead_bytes(uint32_t number, std::array<uint8_t, 12>& lead) {
  lead.fill(0);
  auto set = [&](std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), lead.begin()); };
  switch (number) {
    case 932: set({0x81, 0x9F, 0xE0, 0xFC}); break;
    case 936:
    case 949:
    case 950: set({0x81, 0xFE}); break;
    case 1361: set({0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}); break;
    default: break;
  }
}

}  // namespace

std::string TCodePageInfo::CodePageNameOnly() const {
  const size_t a = CodePageFullName.find('(');
  const size_t b = CodePageFullName.rfind(')');
  if (a == std::string::npos || b == std::string::npos || a == 0 || b == 0) return ansi_trim(CodePageFullName);
  if (b <= a) return {};
  return ansi_trim(std::string_view(CodePageFullName).substr(a + 1, b - a - 1));
}

int32_t TCodePageInfoComparer::Compare(const TCodePageInfo& left, const TCodePageInfo& right) const {
  if (left.CodePage == right.CodePage) return 0;
  return left.CodePage < right.CodePage ? -1 : 1;
}

bool describe_code_page(uint32_t cp_num, TCodePageInfo& infos) {
  infos = TCodePageInfo{};
  const uint32_t number = cp_num == 0 ? kProcessAnsiCodePage : cp_num;
  const CodePageRow* row = code_page_row(number);
  if (!row || !codepage_supported(static_cast<int>(number))) return false;
  infos.CodePage = number;
  infos.MaxCharSize = row->max_char_size;
  infos.DefaultChar = {'?', 0};
  infos.UnicodeDefaultChar = u'?';
  set_lead_bytes(number, infos.LeadByte);
  infos.CodePageFullName = std::to_string(number) + "  (" + row->description + ")";
  return true;
}

std::vector<uint32_t> installed_code_pages() {
  std::vector<uint32_t> out;
  for (const CodePageRow& r : kCodePages)
    if (codepage_supported(static_cast<int>(r.number))) out.push_back(r.number);
  return out;
}

// ---------------------------------------------------------------------------
// TCodePageDict

void TCodePageDict::clear() {
  std::lock_guard guard(Fsync);
  Ftable.clear();
  FDict.clear();
}

void TCodePageDict::init() {
  clear();
  TCodePageInfo infos;
  infos.CodePage = 0;
  infos.MaxCharSize = 1;
  infos.DefaultChar = {'.', 0};
  infos.UnicodeDefaultChar = u'.';
  infos.CodePageFullName = Format("[default] %.5d", {static_cast<int>(kProcessAnsiCodePage)});
  add_cp(infos);
  TCodePageInfo ansi;
  if (describe_code_page(0, ansi)) {
    infos.MaxCharSize = ansi.MaxCharSize;
    infos.DefaultChar = ansi.DefaultChar;
    infos.LeadByte = ansi.LeadByte;
    infos.UnicodeDefaultChar = ansi.UnicodeDefaultChar;
    infos.CodePageFullName = "[default] " + ansi.CodePageFullName;
    add_cp(infos);
  }
  for (uint32_t number : installed_code_pages()) add_cp(number);
}

int64_t TCodePageDict::add_cp(uint32_t cp_num) {
  TCodePageInfo infos;
  if (!describe_code_page(cp_num, infos)) return -1;
  infos.CodePage = cp_num;
  return add_cp(infos);
}

int64_t TCodePageDict::search(uint32_t cp_num, bool& found) const {
  int64_t lo = 0, hi = static_cast<int64_t>(Ftable.size()) - 1;
  found = false;
  TCodePageInfo probe;
  probe.CodePage = cp_num;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int32_t c = IComp.Compare(Ftable[static_cast<size_t>(mid)], probe);
    if (c == 0) {
      found = true;
      return mid;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return lo;
}

int64_t TCodePageDict::add_cp(const TCodePageInfo& infos) {
  std::lock_guard guard(Fsync);
  bool found = false;
  const int64_t p = search(infos.CodePage, found);
  if (found) {
    Ftable[static_cast<size_t>(p)] = infos;
    return p;
  }
  Ftable.insert(Ftable.begin() + p, infos);
  for (auto& [key, index] : FDict)
    if (index >= p) ++index;
  FDict[infos.CodePageFullName] = p;
  FDict[infos.CodePageNameOnly()] = p;
  return p;
}

bool TCodePageDict::find_cp(uint32_t cp_num, TCodePageInfo& infos) {
  std::lock_guard guard(Fsync);
  bool found = false;
  const int64_t p = search(cp_num, found);
  infos = found ? Ftable[static_cast<size_t>(p)] : TCodePageInfo{};
  return found;
}

bool TCodePageDict::find_cp(std::string_view cp_name, TCodePageInfo& infos) {
  infos = TCodePageInfo{};
  if (ansi_trim(cp_name).empty()) {
    std::lock_guard guard(Fsync);
    if (Ftable.empty()) return false;
    infos = Ftable.front();
    return true;
  }
  // A name that begins with a number ("1252", "$4E4") is looked up by it.
  const char* cursor = cp_name.data();
  const char* end = cp_name.data() + cp_name.size();
  int32_t number = 0;
  const char* start = cursor;
  while (start < end && static_cast<unsigned char>(*start) <= ' ') ++start;
  const bool starts_numeric = start < end && ((*start >= '0' && *start <= '9') || *start == '$' || *start == '#' ||
                                              *start == '+' || *start == '-' || *start == '&');
  if (starts_numeric && scan_integer_a(cursor, end, number)) return find_cp(static_cast<uint32_t>(number), infos);
  std::lock_guard guard(Fsync);
  auto it = FDict.find(std::string(cp_name));
  if (it == FDict.end()) return false;
  infos = Ftable[static_cast<size_t>(it->second)];
  return true;
}

int64_t TCodePageDict::count() const {
  std::lock_guard guard(Fsync);
  return static_cast<int64_t>(Ftable.size());
}

std::vector<TCodePageInfo> TCodePageDict::AsArray() const {
  std::lock_guard guard(Fsync);
  return Ftable;
}

TCodePageInfo TCodePageDict::items(int64_t index) const {
  std::lock_guard guard(Fsync);
  if (index < 0 || index >= static_cast<int64_t>(Ftable.size())) return {};
  return Ftable[static_cast<size_t>(index)];
}

bool TCodePageDict::ansichar_to_utf8(std::string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) {
  text.clear();
  if (!buf || len <= 0 || !codepage_supported(static_cast<int>(cp_num))) return false;
  std::string out = codepage_to_utf8(std::string_view(reinterpret_cast<const char*>(buf), static_cast<size_t>(len)),
                                     static_cast<int>(cp_num));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  if (out.empty()) return false;
  text = std::move(out);
  return true;
}

bool TCodePageDict::ansichar_to_unicode(std::u16string& text, uint32_t cp_num, const uint8_t* buf, int64_t len) {
  text.clear();
  std::string utf8;
  if (!ansichar_to_utf8(utf8, cp_num, buf, len)) return false;
  text = utf8_to_utf16(utf8);
  return !text.empty();
}

namespace {

// The slice [index, end) where end is count (an end position) or the buffer's
// length; false when index lies outside it.
bool slice_of(std::span<const uint8_t> buf, int64_t index, int64_t count, const uint8_t*& start, int64_t& length) {
  const auto size = static_cast<int64_t>(buf.size());
  const int64_t end = count < 0 ? size : std::min(count, size);
  if (index < 0 || index > end) return false;
  start = buf.data() + index;
  length = end - index;
  return true;
}

}  // namespace

bool TCodePageDict::byte_to_unicode(std::u16string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                                    int64_t count) {
  text.clear();
  const uint8_t* start = nullptr;
  int64_t length = 0;
  if (!slice_of(buf, index, count, start, length)) return false;
  return ansichar_to_unicode(text, cp_num, start, length);
}

bool TCodePageDict::byte_to_utf8(std::string& text, uint32_t cp_num, std::span<const uint8_t> buf, int64_t index,
                                 int64_t count) {
  text.clear();
  const uint8_t* start = nullptr;
  int64_t length = 0;
  if (!slice_of(buf, index, count, start, length)) return false;
  return ansichar_to_utf8(text, cp_num, start, length);
}

}  // namespace qel

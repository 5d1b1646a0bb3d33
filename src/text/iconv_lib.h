// Code pages for subtitle and style text: the table of the code pages the
// system offers (main name for iconv, a name for people, every alias, a
// display level and sort key), the alias lookup, and converters between two
// code pages over glibc iconv, shared by every caller through one cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <iconv.h>

namespace qel {

// One code page of the table.
class TCodePageData {
 public:
  TCodePageData(std::string idx, int32_t idl, std::string iMainName, std::string iHumanName, std::string iAllNames)
      : DisplayIndex(std::move(idx)),
        DisplayLevel(idl),
        MainCodePageName(std::move(iMainName)),
        HumanReadableName(std::move(iHumanName)),
        AllAliases(std::move(iAllNames)) {}

  std::string DisplayIndex;       // sort key: group letter, group tag, sub-letter, name ("b-wcp-hCP1252")
  int32_t DisplayLevel = 0;       // a picker at level L lists the entries of level <= L
  std::string MainCodePageName;   // the name handed to iconv; key of the table
  std::string HumanReadableName;  // the name shown to people
  std::string AllAliases;         // every name as ";NAME;" concatenated; holds the main name
};

// The row data in display order (124 rows), without the "Unspecified" entry.
struct TCodePageRow {
  const char* display_index;
  int32_t display_level;
  const char* main_name;
  const char* human_name;
  const char* aliases;
};
const std::vector<TCodePageRow>& code_page_rows();

// The table by main name: the 124 rows and "UnspecifiedCodepage" (level 99).
// Built once; the picker may change display levels on the user-interface thread.
std::map<std::string, TCodePageData>& code_page_table();

// The main name of the row having name as a whole alias (exact bytes); an
// empty name looks up "UTF-8". False and an empty main name when no row has it
// ("UnspecifiedCodepage" is not a row).
bool find_main_codepage_name(std::string_view name, std::string& main_name);

// The process's ANSI code page: the user locale's, 1252 when it has none.
int32_t ansi_code_page();

// The iconv request that makes a converter skip input bytes it cannot convert.
inline constexpr int32_t ICONV_SET_DISCARD_ILSEQ = 4;

// One conversion between two code pages.
class ICpConverter {
 public:
  virtual ~ICpConverter() = default;
  virtual std::string codepage_dest() const = 0;
  virtual std::string codepage_source() const = 0;
  virtual bool valid() const = 0;
  virtual std::string dest_main_name() const = 0;
  virtual std::string source_main_name() const = 0;
  // iconv's contract: converts from src (src_bytes long) into dst (dst_bytes
  // free), moving the pointers and counts over what was consumed and written;
  // the number of characters converted irreversibly, or -1 with errno (E2BIG,
  // EILSEQ, EINVAL). A null src writes the closing shift sequence and resets
  // the state. Callers on several threads take turns.
  virtual int64_t convert(const char*& src, int64_t& src_bytes, char*& dst, int64_t& dst_bytes) = 0;
  // ICONV_SET_DISCARD_ILSEQ with a nonzero *data makes convert skip invalid
  // input from then on (zero restores the failure); true when the converter
  // is open and the request is known.
  virtual bool control(int32_t code, const int32_t* data) = 0;
};
using ICpConverterRef = std::shared_ptr<ICpConverter>;

class TCpConverter : public ICpConverter {
 public:
  // An empty source means "CP" + the ANSI code page, an empty destination
  // "UTF-8". A name the table or iconv does not know leaves it not valid.
  TCpConverter(std::string_view from_cp, std::string_view to_cp);
  ~TCpConverter() override;
  TCpConverter(const TCpConverter&) = delete;
  TCpConverter& operator=(const TCpConverter&) = delete;

  std::string codepage_dest() const override { return Fcodepage_dest; }
  std::string codepage_source() const override { return Fcodepage_source; }
  bool valid() const override { return FIconv != reinterpret_cast<iconv_t>(-1); }
  std::string dest_main_name() const override { return Fmain_dest; }
  std::string source_main_name() const override { return Fmain_source; }
  int64_t convert(const char*& src, int64_t& src_bytes, char*& dst, int64_t& dst_bytes) override;
  bool control(int32_t code, const int32_t* data) override;

 private:
  std::string Fcodepage_source;
  std::string Fcodepage_dest;
  std::string Fmain_source;
  std::string Fmain_dest;
  iconv_t FIconv = reinterpret_cast<iconv_t>(-1);
  std::mutex FLock;  // one conversion at a time: the shift state is shared
  bool Fdiscard_ilseq = false;
};

// The converter for the pair, from the cache or opened now (and cached when
// valid). Names are matched after their defaults are applied, so empty names
// find the converter they opened. False (converter null) when it cannot open.
bool get_cp_converter(std::string_view from_cp, std::string_view to_cp, ICpConverterRef& converter);

// The number of converters in the cache (for checks).
size_t cp_converter_cache_count();

}  // namespace qel

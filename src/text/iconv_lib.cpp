#include "text/iconv_lib.h"

#include <cerrno>

#include "core/iso639_core.h"

namespace qel {
namespace {

const TCodePageRow kRows[] = {
#include "text/iconv_lib_rows.inc"
};

constexpr const char* kUnspecified = "UnspecifiedCodepage";

// The aliases of a row one by one.
std::vector<std::string> split_aliases(std::string_view all) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < all.size()) {
    if (all[pos] != ';') {
      ++pos;
      continue;
    }
    const size_t end = all.find(';', pos + 1);
    if (end == std::string_view::npos) break;
    if (end > pos + 1) out.emplace_back(all.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return out;
}

const TCodePageRow* row_of_main_name(std::string_view main) {
  for (const auto& row : kRows)
    if (main == row.main_name) return &row;
  return nullptr;
}

// Opens to <- from; a row's main name that glibc refuses is tried under the
// row's other aliases (glibc knows CP154 only as PT154).
iconv_t open_iconv(const std::string& to, const std::string& from) {
  auto names_of = [](const std::string& main) {
    std::vector<std::string> names{main};
    if (const TCodePageRow* row = row_of_main_name(main))
      for (auto& alias : split_aliases(row->aliases))
        if (alias != main) names.push_back(std::move(alias));
    return names;
  };
  for (const auto& t : names_of(to))
    for (const auto& f : names_of(from)) {
      iconv_t cd = iconv_open(t.c_str(), f.c_str());
      if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
  return reinterpret_cast<iconv_t>(-1);
}

// The names a converter ends up with for a request.
std::string resolved_source(std::string_view from_cp) {
  return from_cp.empty() ? "CP" + std::to_string(ansi_code_page()) : std::string(from_cp);
}
std::string resolved_dest(std::string_view to_cp) { return to_cp.empty() ? std::string("UTF-8") : std::string(to_cp); }

std::string main_name_or_self(const std::string& name) {
  std::string main;
  return find_main_codepage_name(name, main) ? main : name;
}

struct ConverterCache {
  std::mutex lock;
  std::vector<ICpConverterRef> list;  // in order of creation; every one valid
};
ConverterCache& converter_cache() {
  static ConverterCache cache;
  return cache;
}

}  // namespace

const std::vector<TCodePageRow>& code_page_rows() {
  static const std::vector<TCodePageRow> rows(std::begin(kRows), std::end(kRows));
  return rows;
}

std::map<std::string, TCodePageData>& code_page_table() {
  static std::map<std::string, TCodePageData> table = [] {
    std::map<std::string, TCodePageData> t;
    for (const auto& row : kRows)
      t.emplace(row.main_name,
                TCodePageData(row.display_index, row.display_level, row.main_name, row.human_name, row.aliases));
    t.emplace(kUnspecified, TCodePageData("z-unspecified", 99, kUnspecified, "Unspecified", ";UnspecifiedCodepage;"));
    return t;
  }();
  return table;
}

bool find_main_codepage_name(std::string_view name, std::string& main_name) {
  // The probe carries both semicolons, so only a whole alias matches. Aliases
  // are ASCII: a name outside ASCII matches none in any 8-bit form.
  const std::string probe = name.empty() ? std::string(";UTF-8;") : ";" + std::string(name) + ";";
  for (const auto& row : kRows)
    if (std::string_view(row.aliases).find(probe) != std::string_view::npos) {
      main_name = row.main_name;
      return true;
    }
  main_name.clear();
  return false;
}

int32_t ansi_code_page() {
  static const int32_t code_page = [] {
    ILocaleRef locale;
    if (try_get_user_locale(locale) && locale && locale->win_codepage() > 0) return locale->win_codepage();
    return static_cast<int32_t>(kProcessAnsiCodePage);
  }();
  return code_page;
}

TCpConverter::TCpConverter(std::string_view from_cp, std::string_view to_cp)
    : Fcodepage_source(resolved_source(from_cp)), Fcodepage_dest(resolved_dest(to_cp)) {
  Fmain_source = main_name_or_self(Fcodepage_source);
  Fmain_dest = main_name_or_self(Fcodepage_dest);
  FIconv = open_iconv(Fmain_dest, Fmain_source);
}

TCpConverter::~TCpConverter() {
  if (valid()) iconv_close(FIconv);
}

int64_t TCpConverter::convert(const char*& src, int64_t& src_bytes, char*& dst, int64_t& dst_bytes) {
  std::lock_guard guard(FLock);
  if (!valid() || src_bytes < 0 || dst_bytes < 0) {
    errno = EBADF;
    return -1;
  }
  size_t out_left = static_cast<size_t>(dst_bytes);
  if (!src) {
    const size_t rc = iconv(FIconv, nullptr, nullptr, dst ? &dst : nullptr, dst ? &out_left : nullptr);
    dst_bytes = static_cast<int64_t>(out_left);
    return rc == static_cast<size_t>(-1) ? -1 : static_cast<int64_t>(rc);
  }
  size_t in_left = static_cast<size_t>(src_bytes);
  char* in = const_cast<char*>(src);  // iconv's prototype; it never writes the input
  int64_t irreversible = 0;
  int64_t result = 0;
  for (;;) {
    const size_t rc = iconv(FIconv, &in, &in_left, &dst, &out_left);
    if (rc != static_cast<size_t>(-1)) {
      irreversible += static_cast<int64_t>(rc);
      result = irreversible;
      break;
    }
    if (errno == EILSEQ && Fdiscard_ilseq && in_left > 0) {
      ++in;  // skip the byte that starts no valid sequence
      --in_left;
      continue;
    }
    result = -1;
    break;
  }
  const int saved = errno;
  src = in;
  src_bytes = static_cast<int64_t>(in_left);
  dst_bytes = static_cast<int64_t>(out_left);
  errno = saved;
  return result;
}

bool TCpConverter::control(int32_t code, const int32_t* data) {
  std::lock_guard guard(FLock);
  if (!valid() || !data) return false;
  if (code != ICONV_SET_DISCARD_ILSEQ) return false;
  Fdiscard_ilseq = *data != 0;
  return true;
}

bool get_cp_converter(std::string_view from_cp, std::string_view to_cp, ICpConverterRef& converter) {
  converter.reset();
  const std::string source = resolved_source(from_cp);
  const std::string dest = resolved_dest(to_cp);
  ConverterCache& cache = converter_cache();
  std::lock_guard guard(cache.lock);
  for (const auto& c : cache.list)
    if (c->codepage_source() == source && c->codepage_dest() == dest) {
      converter = c;
      return true;
    }
  auto made = std::make_shared<TCpConverter>(source, dest);
  if (!made->valid()) return false;
  cache.list.push_back(made);
  converter = std::move(made);
  return true;
}

size_t cp_converter_cache_count() {
  ConverterCache& cache = converter_cache();
  std::lock_guard guard(cache.lock);
  return cache.list.size();
}

}  // namespace qel

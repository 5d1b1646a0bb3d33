#include "filters/imagery_ConvolutionMatrix.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>

#include "core/rtl_exceptions.h"
#include "filters/image_plane_geometry.h"
#include "os/U_QelMP.h"
#include "picture/blender_lowlevel.h"
#include "platform/ascii_case.h"

namespace qel {

// The work of one stripe of one plane in one pass. Each slice of the task
// has its own copy; the source rows of the neighbours' margins are read, only
// the stripe's own rows are written.
struct TStripeProc {
  // The plane of the source (the pass's input), the destination and the map.
  const uint8_t* src = nullptr;
  int32_t src_stride = 0;
  uint8_t* dst = nullptr;
  int32_t dst_stride = 0;
  const TQelPictureBase* map = nullptr;
  int32_t width = 0;   // pixels of a row
  int32_t height = 0;  // rows of the plane
  int32_t bpp = 1;     // bytes per pixel; packed pixels have their colour bytes filtered, alpha copied
  int32_t colour_bytes = 1;
  // The window: width, offset of its first column and row from the centre,
  // matrices of the pass, divisor.
  int32_t mtx_width = 1;
  int32_t mtx_margin = 0;
  int32_t mtx_count = 0;
  double mtx_divisor = 1;
  // Rows of the stripe, and its place among the stripes.
  int32_t first_row = 0, end_row = 0;
  int16_t stripe_index = 0, stripe_count = 1;
  double intensity = 1;
  const TSmallintArray* current_matrix = nullptr;
  TMatrix_proc mtx_proc = nullptr;
  Tresult_proc mtx_result_proc = nullptr;
  uint8_t mtx_result_step = 1;
  Tborder_proc mtx_border_proc = nullptr;
  // The current centre: row, pixel column, byte inside the pixel.
  int32_t y = 0, x = 0, byte = 0;
  std::minstd_rand random;

  const uint8_t* src_at(int32_t row, int32_t col_byte) const {
    return src + static_cast<intptr_t>(row) * src_stride + col_byte;
  }
  uint8_t* dst_at(int32_t row, int32_t col_byte) const { return dst + static_cast<intptr_t>(row) * dst_stride + col_byte; }

  // First and last centre that has its whole window inside the plane.
  int32_t first_centre() const { return mtx_margin; }
  int32_t last_centre_row() const { return height - 1 - (mtx_width - 1 - mtx_margin); }
  int32_t last_centre_col() const { return width - 1 - (mtx_width - 1 - mtx_margin); }

  void compute_matrix();
};

namespace {

// --- numbers ---

double round_even(double v) { return std::nearbyint(v); }
int64_t trunc_to_int(double v) { return static_cast<int64_t>(std::clamp(v, -1e12, 1e12)); }
uint8_t clamp_byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Granularity g: 1 (or 0) truncates, otherwise the rounded value to a
// multiple of g; then limited to a byte.
uint8_t granular(double v, int32_t g) {
  if (g <= 1) return clamp_byte(trunc_to_int(v));
  return clamp_byte(trunc_to_int(round_even(v)) / g * g);
}

// --- main procedures ---

double main_default(TStripeProc& s, int32_t index, int32_t area) {
  const int32_t w = s.mtx_width;
  if (w != 2 && w != 3 && w != 5) return 0;
  const int16_t* coef = s.current_matrix->data() + static_cast<size_t>(index) * area;
  const int32_t top = s.y - s.mtx_margin;
  const int32_t left = (s.x - s.mtx_margin) * s.bpp + s.byte;
  int64_t sum = 0;
  for (int32_t r = 0; r < w; ++r) {
    const uint8_t* row = s.src_at(top + r, left);
    for (int32_t q = 0; q < w; ++q) sum += int64_t{coef[r * w + q]} * row[q * s.bpp];
  }
  return static_cast<double>(sum) * s.intensity;
}

// Displacement by the map's bytes at the centre and a merge with the
// destination's current byte by the map's first byte.
double main_map(TStripeProc& s, int32_t, int32_t) {
  const TQelPictureBase* m = s.map;
  if (m == nullptr || m->data[0] == nullptr) return 0;
  const int32_t map_row_bytes = picture_plane_bytes(*m, 0);
  const int32_t map_rows = picture_plane_rows(*m, 0);
  if (map_row_bytes < 3 || map_rows < 1) return 0;
  const int32_t map_bpp = std::max(1, m->pix_fmt_desc()->comp[0].step);
  const int32_t mx = std::min(s.x * map_bpp, map_row_bytes - 3);
  const uint8_t* mp = m->data[0] + static_cast<intptr_t>(std::min(s.y, map_rows - 1)) * m->linesize[0] + mx;
  const int32_t M0 = mp[0], M1 = mp[1], M2 = mp[2];
  const double k = s.intensity;
  const int32_t row_bytes = s.width * s.bpp;
  int32_t col = s.x * s.bpp + s.byte, row = s.y;
  int32_t dx = 0;
  if (M2 != 128) {
    dx = static_cast<int32_t>(round_even(k * (M2 - 128)));
    if (dx != 0 && col + dx >= 0 && col + dx < row_bytes)
      col += dx;
    else
      dx = 0;
  }
  if (M1 != 128) {
    const int32_t dy = static_cast<int32_t>(round_even(k * (M1 - 128)));
    if (dy != 0 && row + dy >= 0 && row + dy < s.height) row += dy;
  }
  const double S = *s.src_at(row, col);
  const double D = *s.dst_at(s.y, s.x * s.bpp + s.byte);
  const double a = std::clamp(k * 512 - M0, 0.0, 255.0) / 255.0;
  return std::clamp(D * a + S * (1 - a), 0.0, 255.0);
}

// --- result procedures ---

double pair_sum(const double* v, int32_t count) { return count == 1 ? v[0] : count == 2 ? v[0] + v[1] : 0; }

void result_average(TStripeProc&, const double* v, int32_t count, double d, int32_t g, uint8_t& out) {
  const double x = pair_sum(v, count);
  out = x == 0 ? 0 : granular(x / d, g);
}

void result_average_range_extend(TStripeProc&, const double* v, int32_t count, double d, int32_t, uint8_t& out) {
  const double x = pair_sum(v, count);
  out = x == 0 ? 0 : clamp_byte(trunc_to_int(round_even(x / d * 1.0851063829787233)));
}

void result_negative(TStripeProc& s, const double* v, int32_t count, double d, int32_t g, uint8_t& out) {
  uint8_t a = 0;
  result_average(s, v, count, d, g, a);
  out = clamp_byte(2 * std::abs(128 - int32_t{a}));
}

void result_random(TStripeProc& s, const double*, int32_t, double, int32_t g, uint8_t& out) {
  out = granular(static_cast<double>(std::uniform_int_distribution<int32_t>(0, 254)(s.random)), g);
}

void result_maxvalue(TStripeProc&, const double* v, int32_t count, double, int32_t g, uint8_t& out) {
  double m = 0;
  if (count <= 8)
    for (int32_t i = 0; i < count; ++i) m = std::max(m, std::abs(v[i]));
  out = m == 0 ? 0 : granular(m, g);
}

void result_gradient_linear(TStripeProc&, const double* v, int32_t count, double, int32_t g, uint8_t& out) {
  const double m = count == 1 ? std::sqrt(v[0] * v[0]) : count == 2 ? std::sqrt(v[0] * v[0] + v[1] * v[1]) : 0;
  out = granular(m, g);
}

void result_gradient_arctan(TStripeProc&, const double* v, int32_t count, double, int32_t g, uint8_t& out) {
  if (count != 2) {
    out = 0;
    return;
  }
  out = static_cast<uint8_t>(granular(std::abs(std::atan2(v[1], v[0])) / std::numbers::pi * 250, g) | 32);
}

// --- border procedures: whole rows at the top and bottom, pixels at the
// sides of the current row ---

template <bool kCopy>
void border_apply(TStripeProc& s, E_BorderPosition pos) {
  int32_t from = 0, count = 0;
  switch (pos) {
    case BP_Top:
    case BD_Bottom:
      from = 0, count = s.width;
      break;
    case BD_Left:
      from = 0, count = std::min(s.first_centre(), s.width);
      break;
    case BD_Right:
      from = std::max(s.last_centre_col() + 1, 0), count = s.width - from;
      break;
  }
  if (count <= 0) return;
  uint8_t* d = s.dst_at(s.y, from * s.bpp);
  const uint8_t* src = s.src_at(s.y, from * s.bpp);
  std::memcpy(d, src, static_cast<size_t>(count) * s.bpp);
  if constexpr (!kCopy) {
    for (int32_t i = 0; i < count; ++i)
      for (int32_t b = 0; b < s.colour_bytes; ++b) d[i * s.bpp + b] = 0;
  }
}

void border_source_copy(TStripeProc& s, E_BorderPosition pos) { border_apply<true>(s, pos); }
void border_fill(TStripeProc& s, E_BorderPosition pos) { border_apply<false>(s, pos); }

void* as_address(TMatrix_proc p) { return reinterpret_cast<void*>(p); }
void* as_address(Tresult_proc p) { return reinterpret_cast<void*>(p); }
void* as_address(Tborder_proc p) { return reinterpret_cast<void*>(p); }

const TMatrixProcInfo* find_proc(E_TMatrixProcType type, std::string_view name) {
  for (const TMatrixProcInfo& e : matrix_proc_table())
    if (e.proc_type == type && ascii_equal_ci(e.proc_name, name)) return &e;
  return nullptr;
}

std::string_view proc_name(E_TMatrixProcType type, void* address, std::string_view fallback) {
  for (const TMatrixProcInfo& e : matrix_proc_table())
    if (e.proc_type == type && e.proc_address == address) return e.proc_name;
  return fallback;
}

// --- texts ---

std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

// A decimal integer with leading blanks allowed; nothing for any other text.
bool parse_int(std::string_view text, int64_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

int64_t int_or(std::string_view text, int64_t fallback) {
  int64_t v = 0;
  return parse_int(text, v) ? v : fallback;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// The bracketed groups of a value: "[a][b]" gives a and b.
std::vector<std::string_view> groups(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t open = value.find('[');
    if (open == std::string_view::npos) break;
    const size_t close = value.find(']', open + 1);
    if (close == std::string_view::npos) break;
    out.push_back(value.substr(open + 1, close - open - 1));
    value.remove_prefix(close + 1);
  }
  return out;
}

// Window width for a pass of n coefficients.
int32_t window_width(size_t n) {
  if (n > 0 && n % 25 == 0) return 5;
  if (n > 0 && n % 9 == 0) return 3;
  if (n > 0 && n % 4 == 0) return 2;
  return 1;
}

std::atomic<uint32_t> g_random_seed{0x2545F491u};

}  // namespace

// ---------------------------------------------------------------------------
// Procedure table

const std::array<TMatrixProcInfo, 12>& matrix_proc_table() {
  static const std::array<TMatrixProcInfo, 12> table = {{
      {MPT_MainProc, "default", as_address(&main_default)},
      {MPT_MainProc, "map", as_address(&main_map)},
      {MPT_ResultProc, "average", as_address(&result_average)},
      {MPT_ResultProc, "diff", as_address(&result_average)},
      {MPT_ResultProc, "average_range_extend", as_address(&result_average_range_extend)},
      {MPT_ResultProc, "negative", as_address(&result_negative)},
      {MPT_ResultProc, "random", as_address(&result_random)},
      {MPT_ResultProc, "maxvalue", as_address(&result_maxvalue)},
      {MPT_ResultProc, "gradient_linear", as_address(&result_gradient_linear)},
      {MPT_ResultProc, "gradient_arctan", as_address(&result_gradient_arctan)},
      {MPT_BorderProc, "source_copy", as_address(&border_source_copy)},
      {MPT_BorderProc, "fill", as_address(&border_fill)},
  }};
  return table;
}

TMatrix_proc find_main_proc(std::string_view name) {
  const TMatrixProcInfo* e = find_proc(MPT_MainProc, name);
  return e != nullptr ? reinterpret_cast<TMatrix_proc>(e->proc_address) : &main_default;
}

Tresult_proc find_result_proc(std::string_view name) {
  const TMatrixProcInfo* e = find_proc(MPT_ResultProc, name);
  return e != nullptr ? reinterpret_cast<Tresult_proc>(e->proc_address) : &result_average;
}

Tborder_proc find_border_proc(std::string_view name) {
  const TMatrixProcInfo* e = find_proc(MPT_BorderProc, name);
  return e != nullptr ? reinterpret_cast<Tborder_proc>(e->proc_address) : &border_source_copy;
}

std::string_view main_proc_name(TMatrix_proc proc) { return proc_name(MPT_MainProc, as_address(proc), "default"); }
std::string_view result_proc_name(Tresult_proc proc) {
  return proc_name(MPT_ResultProc, as_address(proc), "average");
}
std::string_view border_proc_name(Tborder_proc proc) {
  return proc_name(MPT_BorderProc, as_address(proc), "source_copy");
}

// ---------------------------------------------------------------------------
// Presets

namespace {

using S = std::vector<std::string>;

TMatrixRecPreset one_pass(std::string_view name, std::string_view purpose, std::string matrix,
                          std::string main = "default", std::string result = "average", std::string step = "1") {
  return {name, purpose, S{std::move(matrix)}, S{std::move(main)}, S{std::move(result)}, S{std::move(step)},
          S{"source_copy"}, S{"1"}};
}

TMatrixRecPreset two_pass(std::string_view name, std::string_view purpose, std::string m1, std::string r1,
                          std::string m2, std::string r2, std::string step2) {
  return {name, purpose, S{std::move(m1), std::move(m2)}, S{"default", "default"}, S{std::move(r1), std::move(r2)},
          S{"1", std::move(step2)}, S{"source_copy", "source_copy"}, S{"1", "1"}};
}

constexpr const char* kSobel = "-1,00,01,-2,00,02,-1,00,01,01,02,01,00,00,00,-1,-2,-1";
constexpr const char* kKirsch =
    "05,05,05,-3,00,-3,-3,-3,-3,05,05,-3,05,00,-3,-3,-3,-3,05,-3,-3,05,00,-3,05,-3,-3,-3,-3,-3, 5,00,-3, "
    "5,05,-3,-3,-3,-3,-3,00,-3,05,05,05,-3,-3,-3,-3,00,05,-3,05,05,-3,-3,05,-3,00,05,-3,-3,05,-3,05,05,-3,00,05,"
    "-3,-3,-3";

}  // namespace

const std::vector<TMatrixRecPreset>& matrix_presets() {
  static const std::vector<TMatrixRecPreset> presets = {
      {"None", "Image enhance", {}, {}, {}, {}, {}, {}},
      one_pass("Single copy", "None", "0,0,0,0,1,0,0,0,0"),
      one_pass("Details and contrast enhance", "Image enhance", "00,-1,00,-1,05,-1,00,-1,00"),
      two_pass("Image enhancer for VHS tapes", "Image enhance", "01,02,01,02,12,02,01,02,01", "average_range_extend",
               "-1,-1,-1,-1,10,-1,-1,-1,-1", "average_range_extend", "1"),
      one_pass("Sharpen (high pass)", "Image enhance", "00,-1,00,-1,08,-1,00,-1,00"),
      one_pass("Sharpen light", "Image enhance", "-1,-1,-1,-1,18,-1,-1,-1,-1"),
      one_pass("Sharpen medium", "Image enhance", "-1,-1,-1,-1,14,-1,-1,-1,-1"),
      one_pass("Sharpen strong", "Image enhance", "-1,-1,-1,-1,10,-1,-1,-1,-1"),
      one_pass("Blur light", "Image enhance", "01,01,01,01,16,01,01,01,01"),
      one_pass("Blur medium", "Image enhance", "01,02,01,02,12,02,01,02,01"),
      one_pass("Blur strong", "Image enhance", "1,1,1,1,1,1,1,1,1"),
      one_pass("Blur gaussian", "Image enhance",
               "0002,0008,00299,0008,0002,0008,0385,01390,0385,0008,0299,1390,05000,1390,0299,0900,4000,06600,4000,"
               "0900,0002,0008,00299,0008,0002"),
      one_pass("Blur (low pass)", "none", "1,1,1,1,4,1,1,1,1"),
      one_pass("Stamping", "Special effect", "-2,00,00,00,00,00,00,00,02"),
      one_pass("Emboss", "Special effect", "-2,-1,00,-1,00,01,00,01,02"),
      one_pass("Color reducer", "Special effect", "0,0,0,0,1,0,0,0,0", "default", "average", "255"),
      one_pass("Edge detection Robert", "Edge detection", "01,00,00,-1,00,01,-1,00", "default", "gradient_linear"),
      one_pass("Edge detection Sobel", "Edge detection", kSobel, "default", "gradient_linear"),
      one_pass("Edge detection Prewitt", "Edge detection", "-1,00,01,-1,00,01,-1,00,01,01,01,01,00,00,00,-1,-1,-1",
               "default", "gradient_linear"),
      one_pass("Edge detection", "Edge detection", "00,01,00,01,-4,01,00,01,00,01,00,01,00,-4,00,01,00,01",
               "default", "gradient_linear"),
      one_pass("Edge detection Kirsch", "Edge detection", kKirsch, "default", "maxvalue"),
      one_pass("Edge detection Laplace", "Edge detection", "00,01,00,01,-4,01,00,01,00", "default",
               "gradient_linear"),
      one_pass("Edge detection Laplace with diagonal", "Edge detection", " 1,01,01, 1,-8,01, 1,01,01", "default",
               "gradient_linear"),
      two_pass("Cartoon effect", "Edge detection", kSobel, "gradient_linear", "0,0,0,0,1,0,0,0,0", "average", "32"),
      two_pass("Hand painted", "Edge detection", kSobel, "gradient_linear", "0,0,0,0,1,0,0,0,0", "average", "1"),
      two_pass("Embossed paper", "Edge detection", kSobel, "gradient_arctan", "0,0,0,0,1,0,0,0,0", "average", "4"),
      one_pass("Displace and merge", "Displace and alpha map", "1", "map"),
  };
  return presets;
}

const TMatrixRecPreset& find_matrix_preset(std::string_view name) {
  const auto& all = matrix_presets();
  for (const TMatrixRecPreset& p : all)
    if (ascii_equal_ci(p.preset_name, name)) return p;
  return all.front();
}

std::string TMatrixRecPreset::matrix_config() const {
  TMatrixRec rec;
  if (!rec.init(*this)) return {};
  return rec.matrix_config();
}

int32_t convolution_stripe_count(int32_t range, int32_t workers) {
  int32_t b = std::max(workers, 1);
  while (b >= 2 && range / b < 120) b /= 2;
  return b;
}

// ---------------------------------------------------------------------------
// TMatrixRec

TMatrixRec::TMatrixRec() = default;
TMatrixRec::~TMatrixRec() = default;

void TMatrixRec::clear() {
  matrices.clear();
  mtx_main_procs.clear();
  mtx_result_procs.clear();
  mtx_result_steps.clear();
  mtx_border_procs.clear();
  mtx_planes_target.clear();
  pass_count = 0;
}

bool TMatrixRec::valid() const {
  const size_t n = static_cast<size_t>(pass_count);
  return pass_count > 0 && matrices.size() == n && mtx_main_procs.size() == n && mtx_result_procs.size() == n &&
         mtx_result_steps.size() == n && mtx_border_procs.size() == n && mtx_planes_target.size() == n &&
         std::all_of(matrices.begin(), matrices.end(), [](const TSmallintArray& m) { return !m.empty(); });
}

bool TMatrixRec::init(const std::vector<std::string>& aMatrices, const std::vector<std::string>& aProcs,
                      const std::vector<std::string>& aResultProcs, const std::vector<std::string>& aResultSteps,
                      const std::vector<std::string>& aBorderProcs, const std::vector<std::string>& aPlanesTarget) {
  clear();
  const size_t n = aMatrices.size();
  if (n == 0 || n > 32767 || aProcs.size() != n || aResultProcs.size() != n || aResultSteps.size() != n ||
      aBorderProcs.size() != n || aPlanesTarget.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    TSmallintArray m;
    if (trim(aMatrices[i]).empty()) {
      clear();
      return false;
    }
    for (std::string_view part : split(aMatrices[i], ','))
      m.push_back(static_cast<int16_t>(int_or(part, 1)));
    matrices.push_back(std::move(m));
    mtx_main_procs.push_back(find_main_proc(trim(aProcs[i])));
    mtx_result_procs.push_back(find_result_proc(trim(aResultProcs[i])));
    mtx_result_steps.push_back(static_cast<uint8_t>(int_or(aResultSteps[i], 1)));
    mtx_border_procs.push_back(find_border_proc(trim(aBorderProcs[i])));
    mtx_planes_target.push_back(static_cast<uint8_t>(int_or(aPlanesTarget[i], 1)));
  }
  pass_count = static_cast<int16_t>(n);
  return true;
}

bool TMatrixRec::init(const TMatrixRecPreset& p) {
  return init(p.matrices, p.mtx_procs, p.mtx_result_procs, p.mtx_result_steps, p.mtx_border_procs,
              p.mtx_planes_target);
}

bool TMatrixRec::init() { return init(matrix_presets().front()); }

std::string TMatrixRec::matrix_config() const {
  if (pass_count <= 0) return {};
  auto line = [](std::string key, const auto& items, auto&& item_text) {
    key += '=';
    for (const auto& item : items) key += "[" + item_text(item) + "]";
    return key + "\r\n";
  };
  std::string text;
  text += line("matrices", matrices, [](const TSmallintArray& m) {
    std::string t;
    for (size_t i = 0; i < m.size(); ++i) t += (i ? "," : "") + std::to_string(m[i]);
    return t;
  });
  text += line("mtx_main_procs", mtx_main_procs, [](TMatrix_proc p) { return std::string(main_proc_name(p)); });
  text += line("mtx_result_procs", mtx_result_procs,
               [](Tresult_proc p) { return std::string(result_proc_name(p)); });
  text += line("mtx_result_steps", mtx_result_steps, [](uint8_t v) { return std::to_string(v); });
  text += line("mtx_border_procs", mtx_border_procs,
               [](Tborder_proc p) { return std::string(border_proc_name(p)); });
  text += line("mtx_planes_target", mtx_planes_target, [](uint8_t v) { return std::to_string(v); });
  text += "pass_count=" + std::to_string(pass_count) + "\r\n";
  return text;
}

void TMatrixRec::set_matrix_config(std::string_view text) {
  if (text.empty()) return;
  std::vector<std::pair<std::string_view, std::string_view>> values;
  for (std::string_view l : split(text, '\n')) {
    l = trim(l);
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    values.emplace_back(trim(l.substr(0, eq)), l.substr(eq + 1));
  }
  auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [k, v] : values)
      if (ascii_equal_ci(k, key)) return v;
    return std::nullopt;
  };
  auto read = [&](std::string_view key, auto& array, auto&& convert) {
    array.clear();
    if (const auto v = value_of(key))
      for (std::string_view g : groups(*v)) array.push_back(convert(g));
  };
  read("matrices", matrices, [](std::string_view g) {
    TSmallintArray m;
    for (std::string_view part : split(g, ',')) m.push_back(static_cast<int16_t>(int_or(part, 0)));
    return m;
  });
  read("mtx_main_procs", mtx_main_procs, [](std::string_view g) { return find_main_proc(trim(g)); });
  read("mtx_result_procs", mtx_result_procs, [](std::string_view g) { return find_result_proc(trim(g)); });
  read("mtx_result_steps", mtx_result_steps, [](std::string_view g) { return static_cast<uint8_t>(int_or(g, 1)); });
  read("mtx_border_procs", mtx_border_procs, [](std::string_view g) { return find_border_proc(trim(g)); });
  read("mtx_planes_target", mtx_planes_target,
       [](std::string_view g) { return static_cast<uint8_t>(int_or(g, 1)); });
  int64_t count = 0;
  const auto pc = value_of("pass_count");
  if (!pc || !parse_int(trim(*pc), count) || count < -32768 || count > 32767)
    throw EConvertError("'" + std::string(pc ? trim(*pc) : std::string_view()) + "' is not a valid integer value");
  pass_count = static_cast<int16_t>(count);
}

// ---------------------------------------------------------------------------
// Processing

namespace {

enum class TQuick { none, average, gradient, maxvalue };

// Division of sums by the pass's divisor, truncated toward zero and limited
// to a byte. Sums below 2^24 and divisors below 2^16 take a float quotient
// corrected by its remainder (the float error stays below one, so one step
// makes it exact); others divide.
struct TQuickDivisor {
  int32_t d = 1;
  float inv = 1;
  bool exact_float = false;
  TQuickDivisor(int64_t divisor, int64_t largest_sum)
      : d(static_cast<int32_t>(std::clamp<int64_t>(divisor, 1, INT32_MAX))),
        inv(1.0f / static_cast<float>(d)),
        exact_float(divisor < (1 << 16) && largest_sum < (1 << 24)) {}
  void bytes(const int32_t* sums, int32_t n, uint8_t* out) const {
    if (!exact_float) {
      for (int32_t i = 0; i < n; ++i) out[i] = sums[i] <= 0 ? 0 : clamp_byte(sums[i] / d);
      return;
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t sum = sums[i];
      int32_t q = static_cast<int32_t>(std::min(static_cast<float>(sum) * inv, 300.0f));
      const int32_t r = sum - q * d;
      q -= r < 0 ? 1 : 0;
      q += r >= d ? 1 : 0;
      q = sum <= 0 ? 0 : q;
      out[i] = static_cast<uint8_t>(std::clamp(q, 0, 255));
    }
  }
};

// One row of centres of a byte plane through the "default" procedure at
// full intensity and a common result rule. The window sums are gathered tap
// by tap over the whole row (a loop the compiler turns into vector code), then
// the rule is applied: the same values as the procedures give.
template <int W>
void quick_row(const TStripeProc& s, int32_t first, int32_t last, int32_t count, TQuick quick,
               const TQuickDivisor& div, uint8_t* out, std::vector<int32_t>& buf) {
  const int32_t n = last - first + 1;
  if (n <= 0) return;
  buf.assign(static_cast<size_t>(count) * n, 0);
  const int16_t* coef = s.current_matrix->data();
  for (int32_t m = 0; m < count; ++m) {
    int32_t* acc = buf.data() + static_cast<size_t>(m) * n;
    for (int r = 0; r < W; ++r) {
      const uint8_t* row = s.src_at(s.y - s.mtx_margin + r, first - s.mtx_margin);
      for (int q = 0; q < W; ++q) {
        const int32_t c = coef[m * W * W + r * W + q];
        if (c == 0) continue;
        const uint8_t* src = row + q;
        for (int32_t i = 0; i < n; ++i) acc[i] += c * src[i];
      }
    }
  }
  uint8_t* d = out + first;
  const int32_t* s0 = buf.data();
  const int32_t* s1 = count >= 2 ? buf.data() + n : nullptr;
  switch (quick) {
    case TQuick::average:
      if (s1 != nullptr)
        for (int32_t i = 0; i < n; ++i) buf[static_cast<size_t>(i)] += s1[i];
      div.bytes(s0, n, d);
      break;
    case TQuick::gradient:
      for (int32_t i = 0; i < n; ++i) {
        const double a = s0[i], b = s1 != nullptr ? s1[i] : 0;
        d[i] = static_cast<uint8_t>(std::min(std::sqrt(a * a + b * b), 255.0));
      }
      break;
    default:
      for (int32_t i = 0; i < n; ++i) {
        int32_t v = 0;
        for (int32_t m = 0; m < count; ++m) v = std::max(v, std::abs(buf[static_cast<size_t>(m) * n + i]));
        d[i] = static_cast<uint8_t>(std::min(v, 255));
      }
      break;
  }
}

}  // namespace

void TStripeProc::compute_matrix() {
  const int32_t area = mtx_width * mtx_width;
  const int32_t evaluated = mtx_count <= 8 ? mtx_count : 0;
  const bool map_proc = mtx_proc == &main_map;
  int32_t step = mtx_result_step;
  if (step == 255) step = static_cast<int32_t>(trunc_to_int(intensity * 128));
  const double k = std::abs(intensity);
  // Bytes through the weighted sum at full intensity: the sums are taken
  // inline and the common result rules applied to them directly, with the
  // same results as the procedures give (the blend with the source is then
  // the result itself).
  TQuick quick = TQuick::none;
  if (mtx_proc == &main_default && bpp == 1 && intensity == 1 && step <= 1 && evaluated > 0 &&
      (mtx_width == 2 || mtx_width == 3 || mtx_width == 5)) {
    if (mtx_result_proc == &result_average && evaluated <= 2) quick = TQuick::average;
    if (mtx_result_proc == &result_gradient_linear && evaluated <= 2) quick = TQuick::gradient;
    if (mtx_result_proc == &result_maxvalue) quick = TQuick::maxvalue;
  }
  int64_t largest_sum = 0;
  for (int32_t i = 0; i < std::min<int32_t>(evaluated, 2) * area; ++i) largest_sum += 255 * std::abs((*current_matrix)[static_cast<size_t>(i)]);
  const TQuickDivisor divisor(static_cast<int64_t>(mtx_divisor), largest_sum);
  std::vector<int32_t> sum_rows;
  double values[8] = {};
  const bool no_centre_rows = height < mtx_width || width < mtx_width;
  for (y = first_row; y < end_row; ++y) {
    if (no_centre_rows || y < first_centre()) {
      mtx_border_proc(*this, BP_Top);
      continue;
    }
    if (y > last_centre_row()) {
      mtx_border_proc(*this, BD_Bottom);
      continue;
    }
    mtx_border_proc(*this, BD_Left);
    const int32_t last = last_centre_col();
    if (quick != TQuick::none) {
      uint8_t* d = dst_at(y, 0);
      if (mtx_width == 3)
        quick_row<3>(*this, first_centre(), last, evaluated, quick, divisor, d, sum_rows);
      else if (mtx_width == 5)
        quick_row<5>(*this, first_centre(), last, evaluated, quick, divisor, d, sum_rows);
      else
        quick_row<2>(*this, first_centre(), last, evaluated, quick, divisor, d, sum_rows);
      mtx_border_proc(*this, BD_Right);
      continue;
    }
    for (x = first_centre(); x <= last; ++x) {
      for (byte = 0; byte < colour_bytes; ++byte) {
        for (int32_t i = 0; i < evaluated; ++i) values[i] = mtx_proc(*this, i, area);
        uint8_t r = 0;
        uint8_t* d = dst_at(y, x * bpp + byte);
        if (map_proc) {
          mtx_result_proc(*this, values, mtx_count, mtx_divisor, mtx_result_step, r);
          *d = r;
        } else {
          mtx_result_proc(*this, values, mtx_count, mtx_divisor, step, r);
          const double s = *src_at(y, x * bpp + byte);
          *d = clamp_byte(trunc_to_int(round_even(r * k + s * (1 - k))));
        }
      }
      for (int32_t b = colour_bytes; b < bpp; ++b) *dst_at(y, x * bpp + b) = *src_at(y, x * bpp + b);
    }
    mtx_border_proc(*this, BD_Right);
  }
}

namespace {

// Rows of plane n that a range of luma rows covers.
int32_t plane_range(const TQelPictureBase& p, int32_t n, int32_t range) {
  if (n == 1 || n == 2) return AV_CEIL_RSHIFT(range, p.pix_fmt_desc()->log2_chroma_h);
  return range;
}

void copy_plane(const TQelPictureBase& src, TQelPictureBase& dst, int32_t n) {
  const int32_t bytes = std::min(picture_plane_bytes(src, n), picture_plane_bytes(dst, n));
  const int32_t rows = std::min(picture_plane_rows(src, n), picture_plane_rows(dst, n));
  if (bytes <= 0) return;
  if (src.linesize[n] == dst.linesize[n]) {
    std::memcpy(dst.data[n], src.data[n], static_cast<size_t>(rows - 1) * dst.linesize[n] + bytes);
    return;
  }
  for (int32_t r = 0; r < rows; ++r) std::memcpy(picture_row(dst, n, r), picture_row(src, n, r), bytes);
}

// The copy becomes the blend of the destination over it with the weight 128,
// over the rows a pass wrote.
void merge_half(TQelPictureBase& copy, const TQelPictureBase& dst, int32_t range) {
  for (int32_t n = 0; n < picture_plane_count(dst); ++n) {
    const int32_t bytes = std::min(picture_plane_bytes(copy, n), picture_plane_bytes(dst, n));
    const int32_t rows = std::min(plane_range(dst, n, range), picture_plane_rows(dst, n));
    for (int32_t r = 0; r < rows; ++r) Blend8Half(picture_row(dst, n, r), picture_row(copy, n, r), bytes);
  }
}

}  // namespace

bool TMatrixRec::apply_filter(const TQelPictureBase* aSrc, TQelPictureBase* aDst, const TQelPictureBase* aMap,
                              float aIntensity, int16_t aRangeY, int32_t workers) {
  if (aSrc == nullptr || aDst == nullptr || aSrc->pixel_format != aDst->pixel_format) return false;
  if (aSrc->pixel_format != AV_PIX_FMT_YUV420P && aSrc->pixel_format != AV_PIX_FMT_BGRA) return false;
  // The stripes address both pictures by the same rows and columns.
  if (aSrc->width != aDst->width || aSrc->height != aDst->height || aSrc->is_empty() || aDst->is_empty())
    return false;
  if (!valid()) return true;
  const int32_t range = aRangeY <= 0 ? aDst->height : std::min<int32_t>(aRangeY, aDst->height);
  const int32_t stripes = convolution_stripe_count(range, workers > 0 ? workers : get_max_threads());
  const bool packed = aSrc->pixel_format == AV_PIX_FMT_BGRA;

  TQelPictureBase copy;
  copy.init();
  const TQelPictureBase* source = aSrc;
  if (pass_count > 1) {
    if (!copy.AssignFromQELPict(*aSrc)) return false;
    source = &copy;
  }
  const uint32_t seed = g_random_seed.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
  try {
    for (int32_t pass = 0; pass < pass_count; ++pass) {
      const TSmallintArray& m = matrices[static_cast<size_t>(pass)];
      const int32_t w = window_width(m.size());
      TStripeProc base;
      base.map = aMap;
      base.mtx_width = w;
      base.mtx_margin = (w == 3 || w == 5) ? w / 2 : 0;
      base.mtx_count = static_cast<int32_t>(m.size() / static_cast<size_t>(w * w));
      int64_t sum = 0;
      for (int16_t c : m) sum += c;
      base.mtx_divisor = static_cast<double>(std::max<int64_t>(sum, 1));
      base.stripe_count = static_cast<int16_t>(stripes);
      base.intensity = aIntensity;
      base.current_matrix = &m;
      base.mtx_proc = mtx_main_procs[static_cast<size_t>(pass)];
      base.mtx_result_proc = mtx_result_procs[static_cast<size_t>(pass)];
      base.mtx_result_step = mtx_result_steps[static_cast<size_t>(pass)];
      base.mtx_border_proc = mtx_border_procs[static_cast<size_t>(pass)];
      base.bpp = packed ? 4 : 1;
      base.colour_bytes = packed ? 3 : 1;
      for (int32_t n = picture_plane_count(*aDst) - 1; n >= 0; --n) {
        if (n >= mtx_planes_target[static_cast<size_t>(pass)]) {
          copy_plane(*source, *aDst, n);
          continue;
        }
        TStripeProc plane = base;
        plane.src = source->data[n];
        plane.src_stride = source->linesize[n];
        plane.dst = aDst->data[n];
        plane.dst_stride = aDst->linesize[n];
        plane.width = picture_plane_bytes(*aDst, n) / plane.bpp;
        plane.height = picture_plane_rows(*aDst, n);
        const int32_t rows = std::min(plane_range(*aDst, n, range), plane.height);
        const int32_t per_stripe = rows / stripes;
        auto run = [&plane, rows, per_stripe, seed](const ITaskPtr&, int32_t slice, int32_t count) {
          TStripeProc s = plane;
          s.stripe_index = static_cast<int16_t>(slice);
          s.first_row = slice * per_stripe;
          s.end_row = slice == count - 1 ? rows : s.first_row + per_stripe;
          s.random.seed(seed + static_cast<uint32_t>(slice) * 2654435761u);
          s.compute_matrix();
        };
        // One stripe runs here; a pool that cannot be set up leaves its
        // slices to this thread too.
        if (stripes == 1 || !get_task_pool()->exec_sliced(Ftask, run, stripes, false))
          for (int32_t slice = 0; slice < stripes; ++slice) run(nullptr, slice, stripes);
      }
      if (pass + 1 < pass_count) merge_half(copy, *aDst, range);
    }
  } catch (...) {
    copy.free_data(true);
    return false;
  }
  copy.free_data(true);
  return true;
}

}  // namespace qel

// Resampling kernels, their parameter lines, filter banks and the line
// procedures (every vector form against its plain form).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/rtl_format.h"
#include "picture/U_QelResamplers.h"
#include "picture/picture_startup.h"

namespace qel {
namespace {

std::unique_ptr<TQelKernelBase> kernel_at(int index) { return qel_kernel_classes()[static_cast<size_t>(index)](); }

TEST(ResampleKernels, ClassTableNamesAndWidths) {
  struct Row {
    const char* cls;
    const char* name;
    float width;
    int32_t clip;
    bool range_check;
  };
  const Row rows[kQelKernelClassCount] = {
      {"TQelBoxKernel", "Box", 1, 0, false},          {"TQelFastBoxKernel", "Point", 1, 1, false},
      {"TQelLinearKernel", "Bilinear", 1, 0, false},  {"TQelFastLinearKernel", "Fast bilinear", 1, 2, false},
      {"TQelCosineKernel", "Cosine", 1, 0, false},    {"TQelSplineKernel", "B Spline", 2, 0, true},
      {"TQelMitchellKernel", "Mitchell", 2, 0, true}, {"TQelCubicKernel", "Bicubic Coeff = -0.5", 2, 0, true},
      {"TQelHermiteKernel", "Hermite, Biais 0.0, Tension 0.0", 2, 0, true},
      {"TQelLanczosKernel", "Lanczos", 3, 0, true},   {"TQelGaussianKernel", "Gaussian", 3, 0, true},
      {"TQelBlackmanKernel", "Blackman", 3, 0, true}, {"TQelHannKernel", "Hann", 3, 0, true},
      {"TQelHammingKernel", "Hamming", 3, 0, true},   {"TQELSinshKernel", "Sinh", 3, 0, true},
  };
  for (int i = 0; i < kQelKernelClassCount; ++i) {
    auto k = kernel_at(i);
    SCOPED_TRACE(rows[i].cls);
    EXPECT_EQ(k->ClassName(), rows[i].cls);
    EXPECT_EQ(k->Name(), rows[i].name);
    EXPECT_EQ(k->Width(), rows[i].width);
    EXPECT_EQ(k->Width_Clip(), rows[i].clip);
    EXPECT_EQ(k->Range_Check(), rows[i].range_check);
  }
}

TEST(ResampleKernels, FilterValues) {
  struct Row {
    int kernel;
    float x;
    double expected;
  };
  const Row rows[] = {
      {0, -0.5f, 1},       {0, 0.5f, 1},          {0, 0.51f, 0},       {2, 1, 0},          {2, -1, 0},
      {2, -0.25f, 0.75},   {4, 0, 1},             {4, 0.5f, 0.5},      {5, 0, 2.0 / 3},    {5, 1, 1.0 / 6},
      {5, 2, 0},           {6, 0, 8.0 / 9},       {6, 1, 1.0 / 18},    {7, 0, 1},          {7, 1, 0},
      {7, 0.5f, 0.5625},   {7, 1.5f, -0.0625},    {7, 2, 0},           {8, 0, 1},          {9, 0, 1},
      {9, 3, 0},           {9, 1, 0},             {14, 0, 1},          {14, 4.5f, 0.000853},
  };
  for (const Row& r : rows) {
    auto k = kernel_at(r.kernel);
    EXPECT_NEAR(k->Filter(r.x), r.expected, 2e-6) << k->ClassName() << " at " << r.x;
  }
}

TEST(ResampleKernels, WidthsAndClip) {
  TQelLanczosKernel lanczos;
  lanczos.SetWidth(9);
  EXPECT_EQ(lanczos.GetWidth(), 4);
  lanczos.SetWidth(2.5f);
  EXPECT_EQ(lanczos.GetWidth(), 2.5f);
  EXPECT_EQ(lanczos.Filter(2.5f), 0);
  EXPECT_EQ(lanczos.Filter(-2.5f), 0);
  TQELSinshKernel sinh;
  sinh.SetWidth(9);
  EXPECT_EQ(sinh.GetWidth(), 9);
  TQelCubicKernel cubic;
  cubic.SetWidth_Clip(-3);
  EXPECT_EQ(cubic.Width_Clip(), 0);
  cubic.SetWidth_Clip(5);
  EXPECT_EQ(cubic.Width_Clip(), 5);
  const int64_t t = cubic.AddBuildTime(10, 25);
  EXPECT_EQ(t, 15);
  cubic.ResetBuildTime();
  EXPECT_EQ(cubic.Build_Time(), 0);
}

TEST(ResampleKernels, ParameterLines) {
  struct Row {
    int kernel;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {0, {}},
      {7, {"TQelCubicKernel.Coeff=-0.5"}},
      {8, {"TQelHermiteKernel.Bias=0", "TQelHermiteKernel.Tension=0"}},
      {9, {"TQelLanczosKernel.Width=3"}},
      {10, {"TQelGaussianKernel.Width=3", "TQelGaussianKernel.Sigma=1.33"}},
      {14, {"TQELSinshKernel.Coeff=0.5", "TQELSinshKernel.Width=3"}},
  };
  for (const Row& r : rows) {
    auto k = kernel_at(r.kernel);
    EXPECT_EQ(k->Parameters().Lines(), r.lines) << k->ClassName();
  }
}

TEST(ResampleKernels, ParameterLinesReadBack) {
  TStringList list;
  list.Add("TQelLanczosKernel.Width=abc");
  TQelLanczosKernel lanczos;
  lanczos.SetParameters(&list);
  EXPECT_EQ(lanczos.GetWidth(), 3);
  list.Clear();
  list.Add("TQelLanczosKernel.Width=9");
  lanczos.SetParameters(&list);
  EXPECT_EQ(lanczos.GetWidth(), 4) << "read through the writer";
  lanczos.SetParameters(nullptr);
  EXPECT_EQ(lanczos.GetWidth(), 4);

  TQelGaussianKernel gauss;
  gauss.SetWidth(2.25f);
  gauss.SetSigma(0.7f);
  TQelGaussianKernel copy;
  copy.SetParameters(&gauss.Parameters());
  EXPECT_EQ(copy.GetWidth(), 2.25f);
  EXPECT_EQ(copy.Sigma(), 0.7f);
  // Lines of another class leave the kernel alone.
  TQelCubicKernel cubic;
  cubic.SetParameters(&gauss.Parameters());
  EXPECT_EQ(cubic.Coeff(), -0.5f);
}

// Parameter texts are the same under every locale: a list written under a
// comma locale used to read back as "not a number".
TEST(ResampleKernels, ParameterLinesIgnoreTheLocale) {
  const auto saved = default_format_settings();
  TFormatSettings comma = TFormatSettings::Invariant();
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  set_default_format_settings(comma);
  TQelCubicKernel cubic;
  cubic.SetCoeff(-0.75f);
  const std::vector<std::string> lines = cubic.Parameters().Lines();
  EXPECT_EQ(cubic.Name(), "Bicubic Coeff = -0,8") << "the display name follows the locale";
  TQelCubicKernel back;
  back.SetParameters(&cubic.Parameters());
  set_default_format_settings(*saved);
  EXPECT_EQ(lines, std::vector<std::string>{"TQelCubicKernel.Coeff=-0.75"});
  EXPECT_EQ(back.Coeff(), -0.75f);
  // A list stored by a comma locale still reads.
  TStringList old;
  old.Add("TQelCubicKernel.Coeff=-0,25");
  back.SetParameters(&old);
  EXPECT_EQ(back.Coeff(), -0.25f);
}

// ---------------------------------------------------------------------------
// Filter banks

struct Tap {
  int32_t pos, weight;
  bool operator==(const Tap&) const = default;
};

std::vector<Tap> taps_of(const TFilterBank& bank, int32_t j) {
  const TFilterDescriptor& d = bank.desc(j / bank.filter_per_desc);
  const int32_t k = j % bank.filter_per_desc;
  std::vector<Tap> out;
  for (int32_t t = 0; t < d.tap_count; ++t)
    if (filter_weight(d, t, k) != 0) out.push_back({filter_pos(d, t, k), filter_weight(d, t, k)});
  return out;
}

TEST(FilterBanks, BilinearVectors) {
  TQelLinearKernel lin;
  TFilterBank bank;
  ASSERT_TRUE(build_filter_bank(0, 7, 4, 0.5f, lin, 1, 1, bank, 6));
  EXPECT_EQ(taps_of(bank, 0), (std::vector<Tap>{{0, 32}, {1, 24}, {2, 8}}));
  EXPECT_EQ(taps_of(bank, 1), (std::vector<Tap>{{1, 8}, {2, 24}, {3, 24}, {4, 8}}));
  EXPECT_EQ(bank.desc(0).bit_size, 6);
  EXPECT_GT(lin.Build_Time(), 0);
  bank.free();
  EXPECT_EQ(bank.filters, nullptr);

  ASSERT_TRUE(build_filter_bank(0, 7, 16, 2.0f, lin, 10, 1, bank, 6));
  EXPECT_EQ(taps_of(bank, 0), (std::vector<Tap>{{0, 64}}));
  EXPECT_EQ(taps_of(bank, 15), (std::vector<Tap>{{70, 64}})) << "positions carry the stride";
  bank.free();

  TQelLanczosKernel lanczos;
  ASSERT_TRUE(build_filter_bank(5, 5, 7, 0.3f, lanczos, 3, 4, bank, 8));
  for (int j = 0; j < 7; ++j) EXPECT_EQ(taps_of(bank, j), (std::vector<Tap>{{15, 256}}));
  bank.free();
}

TEST(FilterBanks, PartlyUsedLastDescriptor) {
  TQelLinearKernel lin;
  TFilterBank bank;
  ASSERT_TRUE(build_filter_bank(0, 99, 13, 0.5f, lin, 1, 8, bank, 6));
  EXPECT_EQ(bank.desc_count, 2);
  for (int j = 13; j < 16; ++j) EXPECT_FALSE(taps_of(bank, j).empty()) << "reducing computes filler filters";
  bank.free();
  ASSERT_TRUE(build_filter_bank(0, 5, 13, 2.0f, lin, 1, 8, bank, 6));
  for (int j = 13; j < 16; ++j) {
    EXPECT_TRUE(taps_of(bank, j).empty());
    EXPECT_EQ(filter_pos(bank.desc(1), 0, j % 8), 0);
  }
  bank.free();
}

TEST(FilterBanks, DegenerateInputs) {
  TQelBoxKernel box;
  TFilterBank bank;
  EXPECT_FALSE(build_filter_bank(0, 7, 0, 0.5f, box, 1, 1, bank, 6));
  EXPECT_EQ(bank.filters, nullptr);
  EXPECT_TRUE(build_filter_bank(0, 7, 4, 0.0f, box, 1, 1, bank, 6));
  EXPECT_EQ(bank.filters, nullptr);
  // A tiny reduction with Box: every weight rounds to 0, one tap at the centre's floor.
  ASSERT_TRUE(build_filter_bank(0, 999, 2, 0.002f, box, 1, 1, bank, 6));
  EXPECT_EQ(taps_of(bank, 0), (std::vector<Tap>{{249, 64}}));
  bank.free();
  EXPECT_EQ(align_up(33, 32), 64);
  EXPECT_EQ(align_up(7, 2), 8);
}

// Sinh is not cut off at its width: reducing, both ends of the window carry a
// weight (with a small Coeff, its tail stays high), one tap more than a
// bounded kernel's filters hold.
TEST(FilterBanks, SinhGetsRoomForItsExtraTap) {
  TQELSinshKernel sinh;
  sinh.SetCoeff(0.1f);
  TFilterBank bank;
  ASSERT_TRUE(build_filter_bank(0, 199, 70, 0.35f, sinh, 1, 1, bank, 8));
  int32_t widest = 0;
  for (int j = 0; j < 70; ++j) widest = std::max<int32_t>(widest, static_cast<int32_t>(taps_of(bank, j).size()));
  const int32_t bounded_capacity = static_cast<int32_t>(std::ceil(2.0 * 3 / 0.35f)) + 1;
  EXPECT_EQ(widest, bounded_capacity + 1);
  EXPECT_LE(widest, bank.filter_tap_count);
  bank.free();
}

// Every kernel at scales from 0.05 to 20: every filter sums to exactly
// 1 << bits, stays inside first..last and within its capacity.
TEST(FilterBanks, EveryKernelEveryScale) {
  const float scales[] = {0.05f, 0.1f, 0.27f, 0.5f, 2.0f / 3, 0.9f, 1, 1.5f, 2, 3.7f, 8, 20};
  for (int ki = 0; ki < kQelKernelClassCount; ++ki) {
    auto kernel = kernel_at(ki);
    for (float scale : scales) {
      for (uint8_t bits : {uint8_t{6}, uint8_t{8}}) {
        for (int32_t fpd : {1, 2, 8, 16}) {
          const int32_t first = 3, last = 3 + 60;
          const int32_t count = std::max(1, static_cast<int32_t>(std::lround(61 * scale)));
          const int32_t stride = 7;
          TFilterBank bank;
          ASSERT_TRUE(build_filter_bank(first, last, count, scale, *kernel, stride, fpd, bank, bits));
          const int32_t outputs = bank.desc_count * bank.filter_per_desc;
          for (int32_t j = 0; j < outputs; ++j) {
            const TFilterDescriptor& d = bank.desc(j / bank.filter_per_desc);
            ASSERT_LE(d.tap_count, bank.filter_tap_count);
            if (j >= count && scale >= 1) continue;  // filler filters when enlarging stay empty
            int32_t sum = 0;
            for (int32_t t = 0; t < d.tap_count; ++t) {
              const int32_t p = filter_pos(d, t, j % bank.filter_per_desc);
              const int32_t w = filter_weight(d, t, j % bank.filter_per_desc);
              sum += w;
              // Unused tap slots read position 0 with weight 0.
              if (w == 0) continue;
              ASSERT_EQ(p % stride, 0);
              ASSERT_GE(p / stride, first);
              ASSERT_LE(p / stride, last);
            }
            ASSERT_EQ(sum, 1 << bits) << kernel->ClassName() << " scale " << scale << " output " << j;
          }
          bank.free();
        }
      }
    }
  }
}

// Stored settings that drive a kernel out of its range: the banks built from
// it still add up to one (the settings come from files a user can edit).
TEST(FilterBanks, HostileKernelSettings) {
  struct Row {
    int kernel;
    const char* line;
    bool builds;
  };
  const Row rows[] = {
      {14, "TQELSinshKernel.Coeff=0", true},         // 0 / 0 at every tap
      {7, "TQelCubicKernel.Coeff=3e38", true},       // weights far beyond 32 bits
      {14, "TQELSinshKernel.Width=3e38", false},     // no bank can hold that window
      {14, "TQELSinshKernel.Width=100000", false},   // it could, but building it would take minutes
      {10, "TQelGaussianKernel.Sigma=1e-30", true},  // all weight at the centre
  };
  for (const Row& r : rows) {
    auto kernel = kernel_at(r.kernel);
    TStringList list;
    list.Add(r.line);
    kernel->SetParameters(&list);
    for (float scale : {0.3f, 2.5f}) {
      TFilterBank bank;
      const int32_t count = static_cast<int32_t>(std::lround(40 * scale));
      ASSERT_EQ(build_filter_bank(0, 39, count, scale, *kernel, 1, 1, bank, 14), r.builds) << r.line;
      for (int32_t j = 0; r.builds && j < count; ++j) {
        int32_t sum = 0;
        for (const Tap& t : taps_of(bank, j)) sum += t.weight;
        EXPECT_EQ(sum, 1 << 14) << r.line << " scale " << scale << " output " << j;
      }
      bank.free();
    }
  }
  // Numbers beyond single precision are not read at all.
  TQelCubicKernel cubic;
  TStringList list;
  list.Add("TQelCubicKernel.Coeff=1e300");
  cubic.SetParameters(&list);
  EXPECT_EQ(cubic.Coeff(), -0.5f);
  float value = 0;
  EXPECT_FALSE(kernel_float_from_text("-1e39", value));
}

// ---------------------------------------------------------------------------
// Line procedures: every vector form against the plain form.

// A bank of n filters of `taps` taps with random positions (< limit, times
// stride) and weights, as the vector forms expect them interleaved.
TFilterBank random_bank(std::mt19937& rng, int32_t n, int32_t taps, int32_t fpd, int32_t limit, int32_t stride) {
  TFilterBank bank;
  EXPECT_TRUE(bank.alloc(n, taps, fpd, true));
  std::uniform_int_distribution<int32_t> pos(0, limit - 1), w(-24, 90);
  for (int32_t j = 0; j < bank.desc_count * bank.filter_per_desc; ++j) {
    TFilterDescriptor& d = bank.filters[j / bank.filter_per_desc];
    d.tap_count = taps;
    d.bit_size = 6;
    for (int32_t t = 0; t < taps; ++t) {
      filter_pos(d, t, j % fpd) = pos(rng) * stride;
      filter_weight(d, t, j % fpd) = taps == 1 ? 64 : w(rng);
    }
  }
  return bank;
}

void check_family(const std::vector<TNamedFunctionSet>& sets, int32_t channels, bool hline_only = false) {
  ASSERT_FALSE(sets.empty());
  const TScalerFunctionSet& plain = sets.front().set;
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255), inter(-300, 600);
  constexpr int32_t kRows = 6, kStride = 64 * 4 + 8;
  std::vector<uint8_t> plane(kRows * kStride);
  for (auto& b : plane) b = static_cast<uint8_t>(byte(rng));
  for (size_t si = 1; si < sets.size(); ++si) {
    const TScalerFunctionSet& v = sets[si].set;
    SCOPED_TRACE(sets[si].name);
    for (int32_t taps = 1; taps <= 17; ++taps) {
      for (int32_t width = 1; width <= 40; ++width) {
        // First pass: one filter over rows of the plane.
        TFilterBank hb = random_bank(rng, 1, taps, 1, kRows, kStride);
        std::vector<int16_t> a(static_cast<size_t>(width * channels) + 16, 7), b(a);
        plain.HProc(plane.data(), a.data(), width, hb.filters);
        v.HProc(plane.data(), b.data(), width, hb.filters);
        ASSERT_EQ(a, b) << "HProc taps " << taps << " width " << width;
        hb.free();
        if (hline_only) continue;
        // Second pass: width outputs from an intermediate line of 50 pixels.
        std::vector<int16_t> line(50 * static_cast<size_t>(channels));
        for (auto& s : line) s = static_cast<int16_t>(inter(rng));
        TFilterBank wb = random_bank(rng, width, taps, v.nb_fields, 50, channels);
        std::vector<uint8_t> pa(static_cast<size_t>(width * channels) + 16, 9), pb(pa);
        plain.VProc(line.data(), pa.data(), width, wb.filters, 16, 235);
        v.VProc(line.data(), pb.data(), width, wb.filters, 16, 235);
        ASSERT_EQ(pa, pb) << "VProc taps " << taps << " width " << width;
        plain.PackProc(line.data(), pa.data(), width, nullptr, 16, 239);
        v.PackProc(line.data(), pb.data(), width, nullptr, 16, 239);
        ASSERT_EQ(pa, pb) << "PackProc width " << width;
        wb.free();
      }
    }
  }
}

TEST(LineProcs, Planar8VectorFormsEqualPlain) { check_family(planar8_function_sets(), 1); }
TEST(LineProcs, RGB32VectorFormsEqualPlain) { check_family(rgb32_function_sets(), 4); }
TEST(LineProcs, RGB24VectorFormsEqualPlain) { check_family(rgb24_function_sets(), 3, true); }

// A negative weighted sum beside a bright edge clamps to ClipL, never to the top.
TEST(LineProcs, NegativeIntermediatesClampToClipL) {
  for (const auto& named : planar8_function_sets()) {
    SCOPED_TRACE(named.name);
    const int32_t F = named.set.nb_fields;
    std::vector<int16_t> line(40, -50);
    TFilterBank wb;
    ASSERT_TRUE(wb.alloc(33, 2, F, true));
    for (int32_t j = 0; j < wb.desc_count * F; ++j) {
      TFilterDescriptor& d = wb.filters[j / F];
      d.tap_count = 2;
      filter_pos(d, 0, j % F) = j % 40;
      filter_weight(d, 0, j % F) = 80;
      filter_pos(d, 1, j % F) = (j + 1) % 40;
      filter_weight(d, 1, j % F) = -16;
    }
    std::vector<uint8_t> out(33);
    named.set.VProc(line.data(), out.data(), 33, wb.filters, 16, 235);
    for (uint8_t b : out) EXPECT_EQ(b, 16);
    named.set.PackProc(line.data(), out.data(), 33, nullptr, 16, 235);
    for (uint8_t b : out) EXPECT_EQ(b, 16);
    wb.free();
  }
  for (const auto& named : rgb32_function_sets()) {
    std::vector<int16_t> line(40, -50);
    TFilterBank wb;
    ASSERT_TRUE(wb.alloc(5, 1, named.set.nb_fields, true));
    for (int32_t j = 0; j < wb.desc_count * wb.filter_per_desc; ++j) {
      TFilterDescriptor& d = wb.filters[j / wb.filter_per_desc];
      d.tap_count = 1;
      filter_weight(d, 0, j % wb.filter_per_desc) = 64;
    }
    std::vector<uint8_t> out(20, 99);
    named.set.VProc(line.data(), out.data(), 5, wb.filters, 16, 235);
    for (uint8_t b : out) EXPECT_EQ(b, 0) << named.name;
    wb.free();
  }
}

TEST(LineProcs, FifteenBitWords) {
  picture_startup();
  TFilterBank hb;
  ASSERT_TRUE(hb.alloc(1, 1, 1, true));
  hb.filters[0].tap_count = 1;
  filter_weight(hb.filters[0], 0, 0) = 64;
  const uint8_t words[4] = {0xFF, 0x7F, 0x00, 0x00};  // all fields 31, then 0
  int16_t line[6];
  FuncsRGB555.HProc(words, line, 2, hb.filters);
  uint8_t out[4];
  FuncsRGB555.PackProc(line, out, 2, nullptr, 0, 255);
  EXPECT_EQ(out[0] | (out[1] << 8), 65535);
  EXPECT_EQ(out[2] | (out[3] << 8), 32768);
  hb.free();
  int16_t rgb[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 300};
  uint8_t bytes[15];
  FuncsRGB24.PackProc(rgb, bytes, 5, nullptr, 0, 255);
  EXPECT_EQ(bytes[14], 255);
  EXPECT_EQ(bytes[0], 1);
}

}  // namespace
}  // namespace qel

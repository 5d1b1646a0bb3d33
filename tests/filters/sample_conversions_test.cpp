// The sample conversions: numpy, applying each routine's formula, judges every
// routine on 10^5 random samples for each channel count it takes; the SSE2
// forms are held against the plain ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/cpu_info.h"
#include "filters/audio_filter_base.h"

namespace qel {
namespace {

constexpr int kSamples = 100000;  // per case, over all channels

std::mt19937_64& rng() {
  static std::mt19937_64 r(0x51A2F00D);
  return r;
}

std::vector<int16_t> random_s16(size_t n) {
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> v(n);
  for (auto& x : v) x = static_cast<int16_t>(d(rng()));
  const int16_t edges[] = {-32768, 32767, 0, -1, 1};
  for (size_t i = 0; i < std::size(edges) && i < n; ++i) v[i] = edges[i];
  return v;
}

std::vector<int32_t> random_s32(size_t n) {
  std::uniform_int_distribution<int32_t> d(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  std::vector<int32_t> v(n);
  for (auto& x : v) x = d(rng());
  const int32_t edges[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, -1, 1, 64, -64};
  for (size_t i = 0; i < std::size(edges) && i < n; ++i) v[i] = edges[i];
  return v;
}

// Floats around full scale, with exact halves of a 16-bit step, the edges of
// the range and values far outside it.
std::vector<float> random_floats(size_t n) {
  std::uniform_real_distribution<float> wide(-1.6f, 1.6f);
  std::uniform_int_distribution<int> step(-40000, 40000);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<float> v(n);
  for (auto& x : v) {
    const int k = kind(rng());
    x = k < 6 ? wide(rng()) : k < 9 ? (static_cast<float>(step(rng())) + 0.5f) / 32768.0f : wide(rng()) * 1e6f;
  }
  const float edges[] = {1.0f, -1.0f, 0.0f, -0.0f, 0.99999f, -1.5f, -0.00002f, 32767.5f / 32768.0f,
                         -32768.5f / 32768.0f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 1e-30f};
  for (size_t i = 0; i < std::size(edges) && i < n; ++i) v[i] = edges[i];
  return v;
}

// Any 32-bit pattern, NaNs included.
std::vector<uint32_t> random_bits(size_t n) {
  std::vector<uint32_t> v(n);
  for (auto& x : v) x = static_cast<uint32_t>(rng()());
  return v;
}

template <class T>
void write_file(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// Plane pointers into one block holding the planes one after another.
template <class T>
std::vector<uint8_t*> plane_table(std::vector<T>& block, int channels, int count) {
  std::vector<uint8_t*> table;
  for (int c = 0; c < channels; ++c) table.push_back(reinterpret_cast<uint8_t*>(block.data() + static_cast<size_t>(c) * count));
  return table;
}

class ConversionCases {
 public:
  ConversionCases() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qel_conversions_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    manifest_.open(dir_ + "/manifest.txt");
  }
  ~ConversionCases() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ready() const { return !dir_.empty() && manifest_.good(); }
  const std::string& dir() const { return dir_; }

  // Runs proc over input (planar or interleaved as the routine takes it) and
  // records input and output for the judge.
  template <class In, class Out>
  void run(const std::string& name, const std::string& routine, TSampleConvertProc proc, int channels,
           bool planar_in, bool planar_out, std::vector<In> input, int count) {
    std::vector<Out> output(static_cast<size_t>(channels) * count);
    std::vector<uint8_t*> src = planar_in ? plane_table(input, channels, count)
                                          : std::vector<uint8_t*>{reinterpret_cast<uint8_t*>(input.data())};
    std::vector<uint8_t*> dst = planar_out ? plane_table(output, channels, count)
                                           : std::vector<uint8_t*>{reinterpret_cast<uint8_t*>(output.data())};
    proc(src.data(), dst.data(), count, channels);
    const std::string stem = dir_ + "/" + name + "_" + std::to_string(channels);
    write_file(stem + ".in", input);
    write_file(stem + ".out", output);
    manifest_ << name << ' ' << routine << ' ' << channels << ' ' << count << ' ' << stem << ".in " << stem
              << ".out\n";
  }

  void close() { manifest_.close(); }

 private:
  std::string dir_;
  std::ofstream manifest_;
};

int count_for(int channels) { return kSamples / channels + 3; }  // off every vector step

// The vector tables this build has and this processor runs.
std::vector<std::pair<std::string, const TSampleConversions*>> vector_tables() {
  cpu_info_init();
  std::vector<std::pair<std::string, const TSampleConversions*>> out;
  if (sse2_sample_conversions() != nullptr && cpu_info().has(isf_sse2)) out.emplace_back("SSE2", sse2_sample_conversions());
  if (avx2_sample_conversions() != nullptr && cpu_info().has(isf_avx2)) out.emplace_back("AVX2", avx2_sample_conversions());
  return out;
}

std::string judge_command(const std::string& manifest) {
  return std::string(QEL_PYTHON3) + " '" + QEL_FILTERS_TEST_DIR + "/sample_conversions_judge.py' '" + manifest +
         "' 2>&1";
}

TEST(SampleConversions, EveryRoutineEqualsNumpyForEveryChannelCount) {
  ConversionCases cases;
  ASSERT_TRUE(cases.ready());
  auto tables = vector_tables();
  tables.emplace(tables.begin(), "plain", &plain_sample_conversions());
  for (const auto& [table_name, table] : tables) {
    const std::string tag = table_name + "_";
    for (int ch = 1; ch <= 8; ++ch) {
      const int n = count_for(ch);
      const auto total = static_cast<size_t>(ch) * n;
      cases.run<int16_t, float>(tag + "s16p", "s16p_to_fltp", table->s16p_to_fltp, ch, true, true, random_s16(total), n);
      cases.run<int32_t, float>(tag + "s32p", "s32p_to_fltp", table->s32p_to_fltp, ch, true, true, random_s32(total), n);
      cases.run<int32_t, float>(tag + "s32", "s32_to_fltp", table->s32_to_fltp, ch, false, true, random_s32(total), n);
    }
    const std::pair<int, TSampleConvertProc> s16[] = {
        {1, table->s16_to_fltp_mono}, {2, table->s16_to_fltp_stereo}, {6, table->s16_to_fltp_6ch}};
    for (const auto& [ch, proc] : s16) {
      const int n = count_for(ch);
      cases.run<int16_t, float>(tag + "s16", "s16_to_fltp", proc, ch, false, true, random_s16(size_t(ch) * n), n);
    }
    const std::pair<int, TSampleConvertProc> to16[] = {{2, table->fltp_to_s16_stereo}, {6, table->fltp_to_s16_6ch}};
    for (const auto& [ch, proc] : to16) {
      const int n = count_for(ch);
      cases.run<float, int16_t>(tag + "to_s16", "fltp_to_s16", proc, ch, true, false, random_floats(size_t(ch) * n), n);
    }
    cases.run<float, int32_t>(tag + "to_s32", "fltp_to_s32", table->fltp_to_s32_stereo, 2, true, false,
                              random_floats(2 * size_t(count_for(2))), count_for(2));
    cases.run<uint32_t, uint32_t>(tag + "interleave", "interleave32", table->interleave32_6ch, 6, true, false,
                                  random_bits(6 * size_t(count_for(6))), count_for(6));
    const std::pair<int, TSampleConvertProc> deint[] = {{2, table->deinterleave32_stereo}, {6, table->deinterleave32_6ch}};
    for (const auto& [ch, proc] : deint) {
      const int n = count_for(ch);
      cases.run<uint32_t, uint32_t>(tag + "deinterleave", "deinterleave32", proc, ch, false, true,
                                    random_bits(size_t(ch) * n), n);
    }
  }
  cases.close();
  FILE* p = ::popen(judge_command(cases.dir() + "/manifest.txt").c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int rc = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
  EXPECT_NE(std::string::npos, out.find(std::to_string(33 * tables.size()) + " cases, 0 failing")) << out;
}

TEST(SampleConversions, SignedThirtyTwoBitPlanesSkipNullPlanes) {
  std::vector<int32_t> a{2147483647, -2147483647 - 1}, c{1073741824, 0};
  std::vector<float> out_a(2, 7.0f), out_c(2, 7.0f);
  const uint8_t* src[] = {reinterpret_cast<uint8_t*>(a.data()), nullptr, reinterpret_cast<uint8_t*>(c.data())};
  uint8_t* dst[] = {reinterpret_cast<uint8_t*>(out_a.data()), reinterpret_cast<uint8_t*>(out_c.data()),
                    reinterpret_cast<uint8_t*>(out_c.data())};
  sample_conversions().s32p_to_fltp(src, dst, 2, 3);
  EXPECT_EQ((std::vector<float>{1.0f, -1.0f}), out_a);
  EXPECT_EQ((std::vector<float>{0.5f, 0.0f}), out_c);
}

// The vector forms equal the plain ones for every count, also off their
// step, for any value (NaN, infinities and huge values included), and write
// nothing past the count.
TEST(SampleConversions, VectorFormsEqualThePlainOnes) {
  const auto tables = vector_tables();
  if (tables.empty()) GTEST_SKIP() << "no vector forms for this build and processor";
  EXPECT_EQ(tables.back().second, &sample_conversions());  // the widest one runs
  const TSampleConversions& plain = plain_sample_conversions();
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 65536.0f, 1e30f, -1e30f, 2.0f, -2.0f};
  constexpr int16_t kGuard = 0x5A5A;
  for (const auto& [name, vec] : tables) {
    for (const auto& [channels, vector_form, plain_form] :
         {std::tuple{2, vec->fltp_to_s16_stereo, plain.fltp_to_s16_stereo},
          std::tuple{6, vec->fltp_to_s16_6ch, plain.fltp_to_s16_6ch}}) {
      for (int n = 0; n <= 41; ++n) {
        SCOPED_TRACE(name + " to s16: " + std::to_string(channels) + " channels, " + std::to_string(n) + " frames");
        std::vector<float> in = random_floats(static_cast<size_t>(channels) * n);
        for (size_t i = 3; i < in.size(); i += 5) in[i] = specials[(i / 5) % std::size(specials)];
        std::vector<int16_t> a(in.size() + 8, kGuard), b(in.size() + 8, kGuard);
        std::vector<uint8_t*> src = plane_table(in, channels, n);
        uint8_t* da[] = {reinterpret_cast<uint8_t*>(a.data())};
        uint8_t* db[] = {reinterpret_cast<uint8_t*>(b.data())};
        vector_form(src.data(), da, n, channels);
        plain_form(src.data(), db, n, channels);
        EXPECT_EQ(b, a);
        EXPECT_EQ(std::vector<int16_t>(8, kGuard), std::vector<int16_t>(a.end() - 8, a.end()));
      }
    }
    for (const auto& [channels, vector_form, plain_form] :
         {std::tuple{2, vec->s16_to_fltp_stereo, plain.s16_to_fltp_stereo},
          std::tuple{6, vec->s16_to_fltp_6ch, plain.s16_to_fltp_6ch}}) {
      for (int n = 0; n <= 41; ++n) {
        SCOPED_TRACE(name + " from s16: " + std::to_string(channels) + " channels, " + std::to_string(n) + " frames");
        std::vector<int16_t> in = random_s16(static_cast<size_t>(channels) * n);
        // Each plane keeps four guard values behind its n samples.
        std::vector<float> a(static_cast<size_t>(channels) * (n + 4), 7.0f), b = a;
        std::vector<uint8_t*> src{reinterpret_cast<uint8_t*>(in.data())};
        std::vector<uint8_t*> da = plane_table(a, channels, n + 4), db = plane_table(b, channels, n + 4);
        vector_form(src.data(), da.data(), n, channels);
        plain_form(src.data(), db.data(), n, channels);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
        for (int c = 0; c < channels; ++c)
          EXPECT_EQ(std::vector<float>(4, 7.0f),
                    std::vector<float>(a.begin() + (c + 1) * (n + 4) - 4, a.begin() + (c + 1) * (n + 4)));
      }
    }
  }
}

// The vector forms of the 16-bit to float conversions scale without a
// division; every 16-bit value comes out as the plain division gives it.
TEST(SampleConversions, VectorFormsFromSixteenBitsHoldForEveryValue) {
  const auto tables = vector_tables();
  if (tables.empty()) GTEST_SKIP() << "no vector forms for this build and processor";
  const TSampleConversions& plain = plain_sample_conversions();
  std::vector<int16_t> all(65536 + 4 * 6);  // whole steps for six channels
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(static_cast<int>(i % 65536) - 32768);
  for (const auto& [name, vec] : tables) {
    for (const auto& [channels, vector_form, plain_form] :
         {std::tuple{2, vec->s16_to_fltp_stereo, plain.s16_to_fltp_stereo},
          std::tuple{6, vec->s16_to_fltp_6ch, plain.s16_to_fltp_6ch}}) {
      const int n = static_cast<int>(all.size()) / channels;
      std::vector<float> a(all.size()), b(all.size());
      std::vector<uint8_t*> src{reinterpret_cast<uint8_t*>(all.data())};
      std::vector<uint8_t*> da = plane_table(a, channels, n), db = plane_table(b, channels, n);
      vector_form(src.data(), da.data(), n, channels);
      plain_form(src.data(), db.data(), n, channels);
      EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << name << ", " << channels << " channels";
    }
  }
}

// The values the format stage relies on at the edges of the range.
TEST(SampleConversions, RangeEdges) {
  const TSampleConversions& t = sample_conversions();
  std::vector<int16_t> s16{-32768, 32767};
  std::vector<float> l(1), r(1);
  const uint8_t* src[] = {reinterpret_cast<uint8_t*>(s16.data())};
  uint8_t* dst[] = {reinterpret_cast<uint8_t*>(l.data()), reinterpret_cast<uint8_t*>(r.data())};
  t.s16_to_fltp_stereo(src, dst, 1, 2);
  EXPECT_EQ(-1.0f, l[0]);
  EXPECT_EQ(1.0f, r[0]);
  std::vector<float> left{0.99999f, -1.5f, -0.00002f, 1.0f}, right{1e9f, -1e9f, 0.5f / 32768, 1.5f / 32768};
  std::vector<int16_t> out(8);
  const uint8_t* fsrc[] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
  uint8_t* fdst[] = {reinterpret_cast<uint8_t*>(out.data())};
  t.fltp_to_s16_stereo(fsrc, fdst, 4, 2);
  EXPECT_EQ((std::vector<int16_t>{32767, 32767, -32768, -32768, -1, 0, 32767, 2}), out);
  std::vector<int32_t> out32(8);
  uint8_t* d32[] = {reinterpret_cast<uint8_t*>(out32.data())};
  t.fltp_to_s32_stereo(fsrc, d32, 4, 2);
  EXPECT_EQ(2147483647, out32[6]);
  EXPECT_EQ(-2147483647 - 1, out32[3]);
}

}  // namespace
}  // namespace qel

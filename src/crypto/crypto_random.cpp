#include "crypto/crypto_random.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "core/cpu_info.h"
#include "platform/secure_random.h"
#include "platform/win_errors.h"

namespace qel {

static_assert(std::endian::native == std::endian::little, "generator words are stored little-endian");

namespace {

// Arbitrary fixed words mixed into every fresh state, one per state index.
constexpr size_t kFillerWords = 1391;
constexpr std::array<uint32_t, kFillerWords> make_filler() {
  std::array<uint32_t, kFillerWords> t{};
  uint64_t x = 0x51E6A3D7C0FFEE11ull;
  for (auto& w : t) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    w = static_cast<uint32_t>(z ^ (z >> 31));
  }
  return t;
}
constexpr std::array<uint32_t, kFillerWords> kFiller = make_filler();

void os_random(void* buf, size_t size) {
  if (size == 0) return;
  const int err = secure_random_fill(buf, size);
  if (err != 0) {
    throw ESecureRandomError("The system's secure random generator failed: " +
                             system_error_text(win_error_from_errno(err)));
  }
}

template <typename T>
T os_random_value() {
  T v{};
  os_random(&v, sizeof v);
  return v;
}

}  // namespace

// ---- TRng -------------------------------------------------------------------

void TRng::seed(std::string_view text) { seed(text.data(), static_cast<int32_t>(text.size())); }

uint64_t TRng::get_range(uint64_t maxval) { return maxval == 0 ? 0 : get_uint64() % maxval; }
uint32_t TRng::get_range(uint32_t maxval) { return maxval == 0 ? 0 : get_cardinal() % maxval; }
uint16_t TRng::get_range(uint16_t maxval) {
  return maxval == 0 ? uint16_t{0} : static_cast<uint16_t>(get_word() % maxval);
}
uint8_t TRng::get_range(uint8_t maxval) {
  return maxval == 0 ? uint8_t{0} : static_cast<uint8_t>(get_byte() % maxval);
}
bool TRng::get_bool() { return (get_byte() & 0x80) != 0; }

// ---- TWELL_Rng ----------------------------------------------------------------

TWELL_Rng::~TWELL_Rng() {
  volatile uint32_t* p = STATE.data();
  for (size_t i = 0; i < STATE.size(); ++i) p[i] = 0;
}

void TWELL_Rng::init() {
  for (size_t i = 0; i < STATE.size(); ++i) {
    const uint64_t t = read_cycle_counter();
    STATE[i] ^= kFiller[i % kFillerWords] ^ static_cast<uint32_t>(t) ^ static_cast<uint32_t>(t >> 32);
  }
}

void TWELL_Rng::seed(const void* data, int32_t size) {
  const size_t r = STATE.size();
  if (size <= 0 || data == nullptr || r == 0) return;
  const auto* src = static_cast<const uint8_t*>(data);
  auto* bytes = reinterpret_cast<uint8_t*>(STATE.data());
  const size_t n = std::max(static_cast<size_t>(size), r);
  for (size_t k = 0; k < n; ++k) bytes[k % r] ^= src[k % static_cast<size_t>(size)];
}

void TWELL_Rng::burn() { std::fill(STATE.begin(), STATE.end(), 0u); }

void TWELL_Rng::eat(int32_t count) {
  for (int32_t i = 0; i < count; ++i) draw();
}

uint8_t TWELL_Rng::get_byte() { return static_cast<uint8_t>(draw()); }
uint16_t TWELL_Rng::get_word() { return static_cast<uint16_t>(draw()); }
uint32_t TWELL_Rng::get_cardinal() { return draw(); }
uint64_t TWELL_Rng::get_uint64() {
  const uint64_t lo = draw();
  const uint64_t hi = draw();
  return lo | (hi << 32);
}
double TWELL_Rng::get_double() { return draw() * 0x1p-32; }

void TWELL_Rng::get_buffer(void* buf, int32_t size, bool allow_zero) {
  auto* p = static_cast<uint8_t*>(buf);
  draw();
  int32_t i = 0;
  for (; size - i >= 4; i += 4) {
    const uint32_t v = draw();
    std::memcpy(p + i, &v, 4);
  }
  if (i < size) {
    uint32_t v = draw();
    for (; i < size; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
  }
  if (!allow_zero) {
    for (int32_t k = 0; k < size; ++k) {
      while (p[k] == 0) p[k] = static_cast<uint8_t>(draw());
    }
  }
  draw();
}

void TWELL_Rng::xor_buffer(void* buf, int32_t size) {
  auto* p = static_cast<uint8_t*>(buf);
  draw();
  int32_t i = 0;
  for (; size - i >= 4; i += 4) {
    uint32_t v;
    std::memcpy(&v, p + i, 4);
    v ^= draw();
    std::memcpy(p + i, &v, 4);
  }
  if (i < size) {
    uint32_t v = draw();
    for (; i < size; ++i, v >>= 8) p[i] ^= static_cast<uint8_t>(v);
  }
  draw();
}

// ---- WELL512a -------------------------------------------------------------------

TWELL512_Rng::TWELL512_Rng() {
  STATE.assign(16, 0);
  init();
  set_step(&TWELL512_Rng::step512);
}

uint32_t TWELL512_Rng::step512() {
  uint32_t* s = STATE.data();
  const uint32_t i = state_i;
  const uint32_t v0 = s[i], vm1 = s[(i + 13) & 15], vm2 = s[(i + 9) & 15];
  z0 = s[(i + 15) & 15];
  z1 = (v0 ^ (v0 << 16)) ^ (vm1 ^ (vm1 << 15));
  z2 = vm2 ^ (vm2 >> 11);
  const uint32_t newV1 = z1 ^ z2;
  s[i] = newV1;
  s[(i + 15) & 15] = (z0 ^ (z0 << 2)) ^ (z1 ^ (z1 << 18)) ^ (z2 << 28) ^ (newV1 ^ ((newV1 << 5) & 0xDA442D24u));
  state_i = (i + 15) & 15;
  return s[state_i];
}

// ---- WELL19937a -------------------------------------------------------------------
//
// The step runs in six cases by where the state index stands, so that no
// index needs a modulo: each case knows which of the taps wrap past the end.

namespace {

constexpr int kR19937 = 624, kM1_19937 = 70, kM2_19937 = 179, kM3_19937 = 449;
constexpr int kR44497 = 1391, kM1_44497 = 23, kM2_44497 = 481, kM3_44497 = 229;

// One WELL19937a step with the taps given as indices; returns the new V0.
inline uint32_t well19937_core(uint32_t* s, int i, int rm1, int rm2, int m1, int m2, int m3, uint32_t& z0,
                               uint32_t& z1, uint32_t& z2) {
  const uint32_t v0 = s[i], vm1 = s[m1], vm2 = s[m2], vm3 = s[m3];
  z0 = (s[rm1] & 0x80000000u) | (s[rm2] & 0x7FFFFFFFu);
  z1 = (v0 ^ (v0 << 25)) ^ (vm1 ^ (vm1 >> 27));
  z2 = (vm2 >> 9) ^ (vm3 ^ (vm3 >> 1));
  const uint32_t newV1 = z1 ^ z2;
  s[i] = newV1;
  s[rm1] = z0 ^ (z1 ^ (z1 << 9)) ^ (z2 ^ (z2 << 21)) ^ (newV1 ^ (newV1 >> 21));
  return s[rm1];
}

}  // namespace

TWELL19337_Rng::TWELL19337_Rng() {
  STATE.resize(kR19937, 0);
  init();
  set_step(&TWELL19337_Rng::case_1);
}

uint32_t TWELL19337_Rng::out(uint32_t y) const {
  if (!FTempering) return y;
  y ^= (y << 7) & 0xE46E1700u;
  y ^= (y << 15) & 0x9B868000u;
  return y;
}

// state_i == 0
uint32_t TWELL19337_Rng::case_1() {
  constexpr int R = kR19937;
  const uint32_t v = well19937_core(STATE.data(), 0, R - 1, R - 2, kM1_19937, kM2_19937, kM3_19937, z0, z1, z2);
  state_i = R - 1;
  set_step(&TWELL19337_Rng::case_3);
  return out(v);
}

// state_i == 1
uint32_t TWELL19337_Rng::case_2() {
  constexpr int R = kR19937;
  const uint32_t v = well19937_core(STATE.data(), 1, 0, R - 1, 1 + kM1_19937, 1 + kM2_19937, 1 + kM3_19937, z0, z1, z2);
  state_i = 0;
  set_step(&TWELL19337_Rng::case_1);
  return out(v);
}

// state_i + M1 >= R: all three taps wrap
uint32_t TWELL19337_Rng::case_3() {
  constexpr int R = kR19937;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well19937_core(STATE.data(), i, i - 1, i - 2, i + kM1_19937 - R, i + kM2_19937 - R,
                                    i + kM3_19937 - R, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM1_19937 < R) set_step(&TWELL19337_Rng::case_5);
  return out(v);
}

// state_i + M3 >= R: only the third tap wraps
uint32_t TWELL19337_Rng::case_4() {
  constexpr int R = kR19937;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well19937_core(STATE.data(), i, i - 1, i - 2, i + kM1_19937, i + kM2_19937,
                                    i + kM3_19937 - R, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM3_19937 < R) set_step(&TWELL19337_Rng::case_6);
  return out(v);
}

// state_i + M2 >= R: the second and third taps wrap
uint32_t TWELL19337_Rng::case_5() {
  constexpr int R = kR19937;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well19937_core(STATE.data(), i, i - 1, i - 2, i + kM1_19937, i + kM2_19937 - R,
                                    i + kM3_19937 - R, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM2_19937 < R) set_step(&TWELL19337_Rng::case_4);
  return out(v);
}

// 2 <= state_i <= R - M3 - 1: nothing wraps
uint32_t TWELL19337_Rng::case_6() {
  const int i = static_cast<int>(state_i);
  const uint32_t v =
      well19937_core(STATE.data(), i, i - 1, i - 2, i + kM1_19937, i + kM2_19937, i + kM3_19937, z0, z1, z2);
  --state_i;
  if (state_i == 1) set_step(&TWELL19337_Rng::case_2);
  return out(v);
}

// ---- WELL44497a ---------------------------------------------------------------------

namespace {

inline uint32_t well44497_mat5(uint32_t v) {
  const uint32_t rotated = std::rotl(v, 9) & 0xFBFFFFFFu;
  return (v & 0x00020000u) != 0 ? rotated ^ 0xB729FCECu : rotated;
}

inline uint32_t well44497_core(uint32_t* s, int i, int rm1, int rm2, int m1, int m2, int m3, uint32_t& z0,
                               uint32_t& z1, uint32_t& z2) {
  const uint32_t v0 = s[i], vm1 = s[m1], vm2 = s[m2], vm3 = s[m3];
  z0 = (s[rm1] & 0xFFFF8000u) | (s[rm2] & 0x00007FFFu);
  z1 = (v0 ^ (v0 << 24)) ^ (vm1 ^ (vm1 >> 30));
  z2 = (vm2 ^ (vm2 << 10)) ^ (vm3 << 26);
  const uint32_t newV1 = z1 ^ z2;
  s[i] = newV1;
  s[rm1] = z0 ^ (z1 ^ (z1 >> 20)) ^ well44497_mat5(z2) ^ newV1;
  return s[rm1];
}

}  // namespace

TWELL44497_Rng::TWELL44497_Rng() : TWELL19337_Rng(NoSetup{}) {
  STATE.assign(kR44497, 0);
  init();
  set_step(&TWELL44497_Rng::case_1);
}

uint32_t TWELL44497_Rng::MAT5(uint32_t v) { return well44497_mat5(v); }

uint32_t TWELL44497_Rng::TV(uint32_t y) {
  y ^= (y << 7) & 0x93DD1400u;
  y ^= (y << 15) & 0xFA118000u;
  return y;
}

uint32_t TWELL44497_Rng::finish(uint32_t v) const { return FTempering ? TV(v) : v; }

// state_i == 0
uint32_t TWELL44497_Rng::case_1() {
  constexpr int R = kR44497;
  const uint32_t v = well44497_core(STATE.data(), 0, R - 1, R - 2, kM1_44497, kM2_44497, kM3_44497, z0, z1, z2);
  state_i = R - 1;
  set_step(&TWELL44497_Rng::case_3);
  return finish(v);
}

// state_i == 1
uint32_t TWELL44497_Rng::case_2() {
  constexpr int R = kR44497;
  const uint32_t v = well44497_core(STATE.data(), 1, 0, R - 1, 1 + kM1_44497, 1 + kM2_44497, 1 + kM3_44497, z0, z1, z2);
  state_i = 0;
  set_step(&TWELL44497_Rng::case_1);
  return finish(v);
}

// state_i + M1 >= R: all three taps wrap
uint32_t TWELL44497_Rng::case_3() {
  constexpr int R = kR44497;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well44497_core(STATE.data(), i, i - 1, i - 2, i + kM1_44497 - R, i + kM2_44497 - R,
                                    i + kM3_44497 - R, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM1_44497 < R) set_step(&TWELL44497_Rng::case_4);
  return finish(v);
}

// state_i + M3 >= R: the second and third taps wrap (M3 < M2 here)
uint32_t TWELL44497_Rng::case_4() {
  constexpr int R = kR44497;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well44497_core(STATE.data(), i, i - 1, i - 2, i + kM1_44497, i + kM2_44497 - R,
                                    i + kM3_44497 - R, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM3_44497 < R) set_step(&TWELL44497_Rng::case_5);
  return finish(v);
}

// state_i + M2 >= R: only the second tap wraps
uint32_t TWELL44497_Rng::case_5() {
  constexpr int R = kR44497;
  const int i = static_cast<int>(state_i);
  const uint32_t v = well44497_core(STATE.data(), i, i - 1, i - 2, i + kM1_44497, i + kM2_44497 - R,
                                    i + kM3_44497, z0, z1, z2);
  --state_i;
  if (static_cast<int>(state_i) + kM2_44497 < R) set_step(&TWELL44497_Rng::case_6);
  return finish(v);
}

// 2 <= state_i <= R - M2 - 1: nothing wraps
uint32_t TWELL44497_Rng::case_6() {
  const int i = static_cast<int>(state_i);
  const uint32_t v =
      well44497_core(STATE.data(), i, i - 1, i - 2, i + kM1_44497, i + kM2_44497, i + kM3_44497, z0, z1, z2);
  --state_i;
  if (state_i == 1) set_step(&TWELL44497_Rng::case_2);
  return finish(v);
}

// ---- TSecure_Rng ---------------------------------------------------------------------

void TSecure_Rng::eat(int32_t count) {
  for (int32_t i = 0; i < count; ++i) os_random_value<uint32_t>();
}
uint8_t TSecure_Rng::get_byte() { return os_random_value<uint8_t>(); }
uint16_t TSecure_Rng::get_word() { return os_random_value<uint16_t>(); }
uint32_t TSecure_Rng::get_cardinal() { return os_random_value<uint32_t>(); }
uint64_t TSecure_Rng::get_uint64() { return os_random_value<uint64_t>(); }
double TSecure_Rng::get_double() { return os_random_value<uint32_t>() * 0x1p-32; }

void TSecure_Rng::get_buffer(void* buf, int32_t size, bool allow_zero) {
  if (size <= 0) return;
  auto* p = static_cast<uint8_t*>(buf);
  os_random(p, static_cast<size_t>(size));
  if (!allow_zero) {
    for (int32_t k = 0; k < size; ++k) {
      while (p[k] == 0) p[k] = os_random_value<uint8_t>();
    }
  }
}

void TSecure_Rng::xor_buffer(void* buf, int32_t size) {
  if (size <= 0) return;
  auto* p = static_cast<uint8_t*>(buf);
  std::vector<uint8_t> tmp(static_cast<size_t>(size));
  os_random(tmp.data(), tmp.size());
  for (size_t i = 0; i < tmp.size(); ++i) p[i] ^= tmp[i];
  volatile uint8_t* t = tmp.data();
  for (size_t i = 0; i < tmp.size(); ++i) t[i] = 0;
}

void random_bytes(void* buf, int32_t size, bool secure, bool allow_zero) {
  std::unique_ptr<TRng> rng;
  if (secure) {
    rng = std::make_unique<TSecure_Rng>();
  } else {
    rng = std::make_unique<TWELL512_Rng>();
  }
  rng->get_buffer(buf, size, allow_zero);
}

}  // namespace qel

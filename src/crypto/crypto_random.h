// 32-bit random generators behind one interface: the published WELL512a,
// WELL19937a and WELL44497a generators (fast, not for secrets) and
// TSecure_Rng, which takes every output from the kernel's cryptographic source.
// One instance serves one thread at a time; create one per task.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/rtl_exceptions.h"

namespace qel {

// Raised when the kernel's random source fails; a secure generator never
// falls back to predictable output.
QEL_DECLARE_EXCEPTION(ESecureRandomError, Exception);

class TRng {
 public:
  virtual ~TRng() = default;

  // Mixes fresh entropy into the state.
  virtual void init() = 0;
  // Mixes size caller bytes into the state.
  virtual void seed(const void* data, int32_t size) = 0;
  // Sets the state to zero.
  virtual void burn() = 0;
  // Makes count draws and discards them.
  virtual void eat(int32_t count) = 0;
  virtual uint8_t get_byte() = 0;
  virtual uint16_t get_word() = 0;
  virtual uint32_t get_cardinal() = 0;
  // Low 32 bits from the first draw, high from the second.
  virtual uint64_t get_uint64() = 0;
  // A value in [0, 1).
  virtual double get_double() = 0;
  // size random bytes; with allow_zero false no byte is 0.
  virtual void get_buffer(void* buf, int32_t size, bool allow_zero) = 0;
  // XORs size random bytes into buf.
  virtual void xor_buffer(void* buf, int32_t size) = 0;

  // The bytes of the text (UTF-8 for text; plain bytes for byte strings).
  void seed(std::string_view text);
  // 0 for maxval 0 (no draw), else a draw of the same width modulo maxval.
  uint64_t get_range(uint64_t maxval);
  uint32_t get_range(uint32_t maxval);
  uint16_t get_range(uint16_t maxval);
  uint8_t get_range(uint8_t maxval);
  // Bit 7 of get_byte.
  bool get_bool();
};

// The WELL generators: the state array and the step function in force.
class TWELL_Rng : public TRng {
 public:
  ~TWELL_Rng() override;

  void init() override;
  void seed(const void* data, int32_t size) override;
  using TRng::seed;
  void burn() override;
  void eat(int32_t count) override;
  uint8_t get_byte() override;
  uint16_t get_word() override;
  uint32_t get_cardinal() override;
  uint64_t get_uint64() override;
  double get_double() override;
  void get_buffer(void* buf, int32_t size, bool allow_zero) override;
  void xor_buffer(void* buf, int32_t size) override;

  // One step: advances the state and returns the next output.
  uint32_t draw() { return (this->*WELLRNG)(); }

  std::vector<uint32_t> STATE;  // the generator state; its length is the generator's R

 protected:
  using TStep = uint32_t (TWELL_Rng::*)();
  TWELL_Rng() = default;
  template <typename Derived>
  void set_step(uint32_t (Derived::*step)()) {
    WELLRNG = static_cast<TStep>(step);
  }

  TStep WELLRNG = nullptr;
};

// WELL512a (R = 16).
class TWELL512_Rng : public TWELL_Rng {
 public:
  TWELL512_Rng();

  uint32_t z0 = 0, z1 = 0, z2 = 0;
  uint32_t state_i = 0;

 protected:
  struct NoSetup {};
  explicit TWELL512_Rng(NoSetup) {}

 private:
  uint32_t step512();
};

// WELL19937a (R = 624); with FTempering the outputs are those of WELL19937c.
class TWELL19337_Rng : public TWELL512_Rng {
 public:
  TWELL19337_Rng();

  bool FTempering = false;

 protected:
  explicit TWELL19337_Rng(NoSetup tag) : TWELL512_Rng(tag) {}

 private:
  uint32_t out(uint32_t y) const;
  uint32_t case_1();
  uint32_t case_2();
  uint32_t case_3();
  uint32_t case_4();
  uint32_t case_5();
  uint32_t case_6();
};

// WELL44497a (R = 1391); with FTempering the outputs are those of WELL44497b.
class TWELL44497_Rng : public TWELL19337_Rng {
 public:
  TWELL44497_Rng();

  // The tempering of WELL44497b.
  static uint32_t TV(uint32_t y);

 private:
  uint32_t case_1();
  uint32_t case_2();
  uint32_t case_3();
  uint32_t case_4();
  uint32_t case_5();
  uint32_t case_6();
  static uint32_t MAT5(uint32_t v);
  uint32_t finish(uint32_t v) const;  // tempers when FTempering
};

// Every output comes from the kernel's random source; the WELL state is not
// used for output. Raises ESecureRandomError when the source fails.
class TSecure_Rng : public TWELL44497_Rng {
 public:
  TSecure_Rng() = default;

  void eat(int32_t count) override;
  uint8_t get_byte() override;
  uint16_t get_word() override;
  uint32_t get_cardinal() override;
  uint64_t get_uint64() override;
  double get_double() override;
  void get_buffer(void* buf, int32_t size, bool allow_zero) override;
  void xor_buffer(void* buf, int32_t size) override;
};

// Fills size bytes from a new TSecure_Rng (secure) or TWELL512_Rng.
void random_bytes(void* buf, int32_t size, bool secure, bool allow_zero);

}  // namespace qel

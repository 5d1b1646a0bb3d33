// The base of the system's own resampling kernels and the filter banks built
// from them. A kernel is a function of the distance between a source sample
// and the position an output sample maps to, with a nominal half-width and a
// few published parameters that travel as "Class.Name=value" lines. A filter
// bank lists, for every output position along one axis, the source positions
// (already multiplied by a stride) and integer weights summing to exactly
// 1 << bits; the line procedures of the resampler read it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/rtl_classes.h"
#include "core/rtl_reflection.h"

namespace qel {

class TQelKernelBase : public TObject {
  QEL_CLASS(TQelKernelBase, TObject)

 public:
  TQelKernelBase() = default;
  TQelKernelBase(const TQelKernelBase&) = delete;
  TQelKernelBase& operator=(const TQelKernelBase&) = delete;

  std::string Name() const { return GetName(); }
  float Width() const { return GetWidth(); }
  int32_t Width_Clip() const { return FWidth_Clip; }
  // Upper bound on taps per filter; 0 (also for any value <= 0) is none.
  virtual void SetWidth_Clip(int32_t value) { FWidth_Clip = value <= 0 ? 0 : value; }
  // Whether the kernel can give weights outside 0..1.
  virtual bool Range_Check() const { return false; }
  // False for a kernel that is not cut off at its width (its filters may
  // need one tap more than the width gives).
  virtual bool Bounded_Support() const { return true; }
  int64_t Build_Time() const { return FBuild_Time; }
  // Held while a filter bank is built from this kernel.
  std::mutex& Cs() const { return FCs; }

  // The published parameters as lines "ClassName.Property=value" (numbers
  // always with "." as decimal separator); the list is the kernel's own
  // scratch list, valid until the next call.
  const TStringList& Parameters();
  // Reads the parameters from such lines; a missing, empty or unreadable
  // value keeps the property as it is.
  void SetParameters(const TStringList* list);

  // The nominal half-width, which sizes the filters built from the kernel.
  virtual float GetWidth() const = 0;
  virtual std::string GetName() const = 0;
  virtual float Filter(float value) const = 0;

  // Adds te - ts to the build time and returns the new total.
  int64_t AddBuildTime(int64_t ts, int64_t te) { return FBuild_Time += te - ts; }
  void ResetBuildTime() { FBuild_Time = 0; }

 protected:
  int32_t FWidth_Clip = 0;

 private:
  TStringList FParameters;
  int64_t FBuild_Time = 0;
  mutable std::mutex FCs;
};

// Writes one line per published property of obj (prefix, name, "=", value
// text; nested objects and collection items with a longer prefix) into list.
// Numbers use "." as decimal separator whatever the user's locale, so a list
// written under one locale reads back under every other.
void write_props(const std::string& prefix, TObject* obj, TStringList& list);
// Reads such lines back into obj through the property writers; a missing or
// empty value, or a number that does not parse, leaves the property as it is.
void read_props(const std::string& prefix, TObject* obj, const TStringList& list);

// The shortest text that reads back to the same single-precision value, with
// "." as decimal separator ("-0.5", "3", "1.33").
std::string kernel_float_text(float value);
// Reads such a text (a "," is taken as the decimal separator too, so lists
// written under a comma locale still read); false when it is not a number.
bool kernel_float_from_text(const std::string& text, float& value);

// One group of filters of a bank: 32 bytes, the step the line procedures
// take from one descriptor to the next.
struct TFilterDescriptor {
  int32_t alloc_count = 0;     // 32-bit slots in the tap area
  int32_t interleave = 0;      // filters in this descriptor (the bank's filter_per_desc)
  int32_t tap_count = 0;       // largest tap count among its filters
  int32_t bit_size = 0;        // fixed-point precision of the weights
  int32_t* pos_weight = nullptr;  // the tap area
  void* fill2 = nullptr;       // holds nothing; pads the record to 32 bytes
};
static_assert(sizeof(TFilterDescriptor) == 32);

// Tap t of filter k of a descriptor with F filters: position at slot
// t x 2F + k, weight at slot t x 2F + F + k of the tap area.
inline int32_t& filter_pos(const TFilterDescriptor& d, int32_t t, int32_t k) {
  return d.pos_weight[t * 2 * d.interleave + k];
}
inline int32_t& filter_weight(const TFilterDescriptor& d, int32_t t, int32_t k) {
  return d.pos_weight[t * 2 * d.interleave + d.interleave + k];
}

// One memory block: desc_count descriptors, then one tap area of
// align_up(desc_tap_count x 8, 32) bytes per descriptor. Output position j is
// filter j mod filter_per_desc of descriptor j div filter_per_desc. Copies of
// a bank record share its block; exactly one of them calls free.
struct TFilterBank {
  int32_t desc_count = 0;
  int32_t filter_per_desc = 0;
  int32_t filter_tap_count = 0;  // tap capacity of one filter
  int32_t desc_tap_count = 0;    // filter_tap_count x filter_per_desc
  int32_t alloc_size = 0;        // bytes of the block
  int32_t min_tap_count = 0, max_tap_count = 0, min_weight = 0, max_weight = 0;  // always 0
  TFilterDescriptor* filters = nullptr;

  // Allocates a zero-filled block for nb_pixels filters of max_tap taps,
  // fpd filters per descriptor (1 when below 1); nb_pixels 0 empties the
  // record. Does not free an earlier block. False when the block could not
  // be obtained (or would be too large); the counts are then set and
  // filters is null.
  bool alloc(int32_t nb_pixels, int32_t max_tap, int32_t fpd, bool clear);
  void free();
  const TFilterDescriptor& desc(int32_t i) const { return filters[i]; }
};

// (a + b - 1) and not (b - 1), b a power of two.
constexpr int32_t align_up(int32_t a, int32_t b) { return (a + b - 1) & ~(b - 1); }

// Builds the bank of count outputs over source indices first..last (both
// included) at scale (output size / source size) with the kernel, positions
// multiplied by stride, fpd filters per descriptor, weights summing to
// 1 << bits. Holds the kernel's lock for the whole build and adds the time
// to its build time. False when count <= 0 or the block could not be
// obtained; scale 0 gives true with an empty bank.
bool build_filter_bank(int32_t first, int32_t last, int32_t count, float scale, TQelKernelBase& kernel,
                       int32_t stride, int32_t fpd, TFilterBank& bank, uint8_t bits);

}  // namespace qel

// Feeds arbitrary parameter lines ("Class.Property=value", as stored in the
// settings) to a resampling kernel, then builds a filter bank from it. Any
// text must leave a kernel whose banks build or are refused: never a crash, a
// hang, an out-of-bounds weight or a bank whose weights do not add up.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/rtl_classes.h"
#include "picture/U_QelResampleBase.h"
#include "picture/U_QelResamplers.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t kernel_index = data[0] % kQelKernelClassCount;
  // Shrinking and enlarging both, with a few output sizes.
  const int32_t count = 1 + data[1] % 64;
  const int32_t source = 1 + data[2] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  auto kernel = qel_kernel_classes()[kernel_index]();
  TStringList lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.Add(std::string(text.substr(at, end - at)));
    at = end + 1;
  }
  kernel->SetParameters(&lines);
  // What the kernel writes, a fresh kernel of its class reads back the same.
  const std::vector<std::string> written = kernel->Parameters().Lines();
  auto again = qel_kernel_classes()[kernel_index]();
  again->SetParameters(&kernel->Parameters());
  if (again->Parameters().Lines() != written) std::abort();

  TFilterBank bank;
  const float scale = static_cast<float>(count) / static_cast<float>(source);
  if (build_filter_bank(0, source - 1, count, scale, *kernel, 1, 1, bank, 14)) {
    for (int32_t j = 0; j < count && bank.filters; ++j) {
      const TFilterDescriptor& d = bank.desc(j);
      int64_t sum = 0;
      for (int32_t t = 0; t < d.tap_count; ++t) {
        const int32_t pos = filter_pos(d, t, 0);
        if (pos < 0 || pos >= source) std::abort();
        sum += filter_weight(d, t, 0);
      }
      if (d.tap_count > 0 && sum != (1 << 14)) std::abort();
    }
    bank.free();
  }
  return 0;
}

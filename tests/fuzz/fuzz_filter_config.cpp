// Feeds arbitrary texts to a filter chain's configuration reader, then writes
// the chain's text and reads it into a second chain. Every input must end in
// a configured chain or the reader's conversion error: never a crash, a hang
// or a leak. The first byte picks the chain: one whose pool can make filters
// from the text, or one without a pool.
//
// How to run it: tests/fuzz/CMakeLists.txt.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/rtl_exceptions.h"
#include "filter_test_types.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool with_pool = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Tprobe_chain pooled;
  Tfilter_chain plain;
  Tfilter_chain& chain = with_pool ? static_cast<Tfilter_chain&>(pooled) : plain;
  fill_probe_chain(chain);
  try {
    chain.SetConfig(text);
  } catch (const EConvertError&) {
    // an unknown enumeration or set name: what came before it stays
  }
  // What the chain writes, a chain of the same filters reads back whole.
  const std::string written = chain.GetConfig();
  std::unique_ptr<Tfilter_chain> again =
      with_pool ? std::unique_ptr<Tfilter_chain>(new Tprobe_chain) : std::make_unique<Tfilter_chain>();
  fill_probe_chain(*again);
  while (again->count() < chain.count()) again->Add(std::make_unique<Tsampler>());
  again->SetConfig(written);
  if (again->GetConfig() != written) std::abort();
  return 0;
}

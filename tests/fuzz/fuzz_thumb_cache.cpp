// Feeds arbitrary bytes to a thumb as its ".qelthumb" cache file (a file any
// user can swap), then asks what the user interface asks of a thumb: copies
// fitted into a rectangle and of a width, a full-size copy, and a smaller
// size limit. A file the picture stream refuses leaves the thumb unavailable
// (no media cluster is installed to decode instead); one it accepts must give
// BGRA copies of the asked sizes and fit within the limit. Never a crash, a
// hang or an allocation out of proportion to the input.
// How to run it: tests/fuzz/CMakeLists.txt.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../media/mm_fake_cluster.h"
#include "../media/mm_fake_file.h"
#include "fuzz_require.h"
#include "media/mm_thumb_objects.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace qel;

namespace {

// The source of the thumb: a key and a first file are all a thumb reads.
class TKeyOnlyCluster final : public test::TFakeMMCluster {
 public:
  std::string Hash() override { return "00112233445566778899AABBCCDDEEFF"; }
  IMMSingletonPtr first_MM_Singleton() override {
    return std::make_shared<test::TFakeMMSingleton>("/nonexistent/source.mkv", 0, 0);
  }
  bool close(bool) override { return true; }
};

// A private cache folder for this process, removed at its end.
struct TCacheFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qel_fuzz_thumb_cache_" + std::to_string(::getpid()));
  TCacheFolder() { std::filesystem::create_directories(path); }
  ~TCacheFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  static TCacheFolder folder;
  static const std::shared_ptr<TThumbServer> server = [] {
    auto s = std::make_shared<TThumbServer>();
    s->set_cache_path(folder.path.string());
    return s;
  }();

  auto thumb = TThumb::CreateFromCluster(std::make_shared<TKeyOnlyCluster>(), 2.5);
  {
    std::ofstream file(folder.path / (thumb->hash() + ".qelthumb"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  thumb->fetch(*server);
  const eThumbFetchState state = thumb->state();
  require(state == eThumbFetchState::available || state == eThumbFetchState::unavailable);
  if (state != eThumbFetchState::available) {
    require(thumb->get_picture(64, eThumbType::raw) == nullptr);
    return 0;
  }
  const TSize32 size_read = thumb->get_thumb_dimension();
  require(size_read.width > 0 && size_read.height > 0);

  if (auto copy = thumb->get_thumb_picture(TRect32{0, 0, 40, 40})) {
    require(copy->Picture().pixel_format == AV_PIX_FMT_BGRA);
    require(copy->Width() == 40 && copy->Height() >= 1 && copy->Height() <= 40);
  }
  if (auto copy = thumb->get_picture(16, eThumbType::raw)) {
    require(copy->Picture().pixel_format == AV_PIX_FMT_BGRA);
    require(copy->Width() == std::min(16, size_read.width));
  }
  if (auto copy = thumb->get_picture(0, eThumbType::raw)) {
    require(copy->Picture().pixel_format == AV_PIX_FMT_BGRA);
    require(copy->Width() == size_read.width && copy->Height() == size_read.height);
  }
  thumb->set_max_dimension({8, 8});
  const TSize32 fitted = thumb->get_thumb_dimension();
  require(fitted.width >= 1 && fitted.height >= 1);
  // Scaling may be refused for a format no scaler takes; the picture then stays.
  require((fitted.width <= 8 && fitted.height <= 8) || fitted == size_read);
  thumb->clear();
  return 0;
}

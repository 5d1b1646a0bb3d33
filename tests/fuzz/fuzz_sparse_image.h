// Disc images held as sparse sectors, as the image fuzz targets take them:
// records of a sector number (16 bits, little-endian), a byte count (16 bits,
// at most 2048) and the bytes; the rest of a sector and every sector never
// given read as zeros. Keeps the seeds of images of a few hundred sectors small.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/rtl_stream.h"

namespace qel::fuzz {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return le16(p) | (uint32_t{le16(p + 2)} << 16); }

class SparseImage : public TStream {
 public:
  std::map<uint32_t, std::vector<uint8_t>> sectors;
  int64_t size = 0;

  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t n = std::max<int64_t>(0, std::min(count, size - pos_));
    for (int64_t done = 0; done < n;) {
      const uint32_t sector = static_cast<uint32_t>((pos_ + done) / 2048);
      const size_t offset = static_cast<size_t>((pos_ + done) % 2048);
      const size_t piece = std::min<size_t>(2048 - offset, static_cast<size_t>(n - done));
      auto it = sectors.find(sector);
      if (it == sectors.end())
        std::memset(out + done, 0, piece);
      else
        std::memcpy(out + done, it->second.data() + offset, piece);
      done += static_cast<int64_t>(piece);
    }
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size;
    pos_ = std::clamp<int64_t>(base + offset, 0, size);
    return pos_;
  }
  int64_t GetSize() override { return size; }

 private:
  int64_t pos_ = 0;
};

// The image of the records in data; fix, when given, sees each sector after
// it is filled.
inline std::unique_ptr<SparseImage> sparse_image_from_records(
    const uint8_t* data, size_t size, const std::function<void(std::vector<uint8_t>&)>& fix = {}) {
  auto image = std::make_unique<SparseImage>();
  for (size_t at = 0; at + 4 <= size;) {
    const uint32_t sector = le16(data + at);
    const size_t count = std::min<size_t>({le16(data + at + 2), 2048, size - at - 4});
    std::vector<uint8_t>& s = image->sectors[sector];
    s.assign(2048, 0);
    std::memcpy(s.data(), data + at + 4, count);
    if (fix) fix(s);
    image->size = std::max<int64_t>(image->size, (int64_t(sector) + 1) * 2048);
    at += 4 + count;
  }
  return image;
}

}  // namespace qel::fuzz

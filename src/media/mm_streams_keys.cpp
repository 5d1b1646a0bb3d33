// Cache keys of a source, the thumbnail cache folder and the file of a stream
// thumbnail.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/utils_codecs.h"
#include "crypto/crypto_hashes.h"
#include "media/mm_streams.h"
#include "media/scheme_base.h"
#include "os/path_utils.h"
#include "platform/xdg_folders.h"

namespace qel {

std::string MakeFoldedHashKey(std::span<const uint8_t> bytes) {
  const auto haval = THaval::create_buggy();
  uint8_t digest[32] = {};
  haval->Init();
  haval->Update(bytes.data(), static_cast<int64_t>(bytes.size()));
  haval->Finish(digest);
  uint8_t folded[16];
  for (int i = 0; i < 16; ++i) folded[i] = digest[i] ^ digest[16 + i];
  return hex_encode(folded, true);
}

bool MakeSourceCacheKey(std::string_view uri, std::string& key, std::string_view suffix) {
  try {
    const std::string path = SchemeGetFilePath(uri);
    if (path.empty() || !file_exists(path)) return false;
    const uint64_t size = path_file_size(path);
    if (size == 0) return false;
    std::string stripped(uri);
    if (!SchemeStripPart(5, stripped)) return false;
    const std::string text = stripped + std::string(suffix);
    const std::string digits = std::to_string(size);
    // URI and suffix, then the size digits ending one byte before the end of
    // a block at least 10 bytes longer than the text. Up to 9 digits sit in
    // those 10 bytes (the keys stored so far); more digits (files of 1 GB and
    // more) lengthen the block instead of overwriting the end of the text,
    // which made keys of texts differing only there ("@12.5", "@12.6") equal.
    const size_t length = text.size() + std::max<size_t>(10, digits.size() + 1);
    std::vector<uint8_t> block(length, 0);
    std::memcpy(block.data(), text.data(), text.size());
    std::memcpy(block.data() + length - 1 - digits.size(), digits.data(), digits.size());

    key = MakeFoldedHashKey(block);
    return true;
  } catch (...) {
    return false;
  }
}

std::string default_thumb_cache_folder() {
  const std::string cache = xdg_base_folder(XdgBase::cache);
  return cache.empty() ? std::string() : cache + "/Qel/qelthumbs";
}

bool GetStreamThumbCacheFile(std::string_view uri, std::string& path, bool must_exist, double time) {
  path.clear();
  std::string suffix;
  if (time > 0) {
    // One decimal, always with "." (the key must not change with the user's locale).
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, time, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return false;
    suffix = "@" + std::string(buffer, result.ptr);
  }
  std::string key;
  if (!MakeSourceCacheKey(uri, key, suffix)) return false;
  const std::string folder = default_thumb_cache_folder();
  if (folder.empty()) return false;
  path = folder + "/" + key + ".qelthumb";
  if (must_exist && !file_exists(path)) {
    path.clear();
    return false;
  }
  return true;
}

}  // namespace qel

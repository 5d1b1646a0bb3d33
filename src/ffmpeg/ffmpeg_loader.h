// Bringing the FFmpeg libraries up: the program's allocator handed to FFmpeg
// through the extension entry points that only the recommended FFmpeg build
// exports, and the report of each loaded library (file, version, licence,
// configuration) compared with the version the program was built against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "log/log_interfaces.h"
#include "platform/shared_library.h"

namespace qel {

// The allocator record exchanged with av_install_memory_manager and
// av_default_memory_manager (32 bytes on 64-bit systems).
struct TFFmpegMemoryManager {
  int32_t min_align = 0;  // alignment in bytes the allocator guarantees
  void* (*alloc)(uint64_t size) = nullptr;                 // null when out of memory
  void* (*realloc)(void* block, uint64_t size) = nullptr;  // block may be null; null when out of memory
  void (*free)(void* block) = nullptr;
};
static_assert(sizeof(void*) != 8 || sizeof(TFFmpegMemoryManager) == 32);
static_assert(offsetof(TFFmpegMemoryManager, alloc) == (sizeof(void*) == 8 ? 8 : 4));

// Status codes of the installer (negative: FFmpeg error codes).
inline constexpr int32_t kFFmpegInstallNeverTried = -11;
inline constexpr int32_t kFFmpegInstallBadAlignment = -22;
inline constexpr int32_t kFFmpegInstallNoExtensions = -524;

// The program's allocator as FFmpeg sees it: blocks from the process heap,
// aligned to what the last install asked for (at least 16 bytes). A request
// for 0 bytes gets a 1-byte block; out of memory gives null.
void* ffmpeg_alloc(uint64_t size);
// A null block is allocated; a block resized to 0 is freed and a fresh 1-byte
// block returned; otherwise the content moves to a block of the new size. On
// failure null, and the old block stays as it was.
void* ffmpeg_realloc(void* block, uint64_t size);
void ffmpeg_free(void* block);
// Pass-through: FFmpeg's own allocator, as av_default_memory_manager reported it.
void* ffmpeg_default_alloc(uint64_t size);
void* ffmpeg_default_realloc(void* block, uint64_t size);
void ffmpeg_default_free(void* block);

// The extension entry points of one FFmpeg utility library and the allocator
// installed through them. The process has one, for the linked libavutil
// (ffmpeg_extensions()); tests make their own over a stand-in library.
class TFFmpegExtensions {
 public:
  explicit TFFmpegExtensions(std::string library_name) : library_name_(std::move(library_name)) {}

  // Finds the library among those the process has loaded and resolves the six
  // exports; true only when all six are there. Once the library is found,
  // later calls answer the same at once; when it is not found, the next call
  // looks again.
  bool load();
  // Installs the program's allocator (or, with pass_through, forwarders to
  // FFmpeg's own) once; later calls answer the first success. -524 without
  // the extensions, -22 (nothing installed, nothing remembered) when FFmpeg
  // asks for an alignment below 4, else what av_install_memory_manager answered.
  int32_t install_memory_manager(bool pass_through);
  // -11 until an install has been tried.
  int32_t install_status() const { return status_; }

 private:
  std::string library_name_;
  TSharedLibraryHandle handle_ = nullptr;
  int32_t (*av_min_align_)() = nullptr;
  int32_t (*av_install_memory_manager_)(TFFmpegMemoryManager*) = nullptr;
  void (*av_default_memory_manager_)(TFFmpegMemoryManager*) = nullptr;
  bool available_ = false;  // all six exports found
  TFFmpegMemoryManager default_manager_;
  TFFmpegMemoryManager installed_manager_;
  int32_t status_ = kFFmpegInstallNeverTried;
};

// The process-wide extensions of the linked libavutil.
TFFmpegExtensions& ffmpeg_extensions();
bool load_ffmpeg_extensions();
int32_t install_ffmpeg_memory_manager(bool pass_through);

// "%d.%d.%d" of a packed version (major << 16 | minor << 8 | micro).
std::string ffmpeg_version_text(int32_t version);

// Reports one loaded library into group (may be null): one event of six lines
// (verdict, binary path, binary version, version, license, configuration),
// LK_INFO when the version is the expected one, LK_WARNING when only minor or
// micro differ or the major is newer, LK_ERROR when the major is older. False
// when the library is not loaded or is older than required.
bool report_ffmpeg_library(const ILogGroupRef& group, std::string_view library_file_name, int32_t version,
                           int32_t expected, const char* configuration, const char* license);
// Reports the four libraries (avutil, avcodec, avformat, swscale), then which
// build is in use when an allocator install was tried: true when all four
// reports passed.
bool report_ffmpeg_libraries(const ILogGroupRef& group);
// The line on the build in use after an install attempt with that status
// (nothing for -11).
void report_ffmpeg_extension_status(const ILogGroupRef& group, int32_t install_status);

}  // namespace qel

#include "ffmpeg/ffmpeg_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ffmpeg/ffmpeg_compat.h"
#include "log/log_engine_start.h"
#include "os/os_utils.h"
#include "os/path_utils.h"

namespace qel {

namespace {

// --- the program's allocator -------------------------------------------------------

// FFmpeg's SIMD code relies on the alignment the installer announced, which
// the process heap (16 bytes) does not promise beyond its own. Each block is
// therefore cut out of a larger heap block at the alignment in force when it
// was made, with a header just below it that says where the heap block starts
// and how many bytes the caller asked for (realloc must know what to copy).
struct TBlockHeader {
  void* heap_block;
  uint64_t size;
};
constexpr size_t kHeapAlignment = alignof(std::max_align_t);
static_assert(sizeof(TBlockHeader) <= kHeapAlignment);

std::atomic<size_t> g_block_alignment{kHeapAlignment};

size_t alignment_for(int32_t min_align) {
  size_t a = kHeapAlignment;
  while (a < static_cast<size_t>(min_align) && a < (size_t{1} << 30)) a <<= 1;
  return a;
}

TBlockHeader* header_of(void* block) { return static_cast<TBlockHeader*>(block) - 1; }

// FFmpeg's own allocator, kept for the pass-through mode. FFmpeg calls the
// forwarders from any of its threads, so they read these without a lock.
std::atomic<void* (*)(uint64_t)> g_default_alloc{nullptr};
std::atomic<void* (*)(void*, uint64_t)> g_default_realloc{nullptr};
std::atomic<void (*)(void*)> g_default_free{nullptr};

}  // namespace

void* ffmpeg_alloc(uint64_t size) {
  if (size == 0) size = 1;
  const size_t alignment = g_block_alignment.load(std::memory_order_relaxed);
  // Room for the header below the block and for moving the block up to the alignment.
  const uint64_t extra = alignment + sizeof(TBlockHeader);
  if (size > SIZE_MAX - extra) return nullptr;
  void* heap_block = std::malloc(static_cast<size_t>(size + extra));
  if (!heap_block) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(heap_block) + sizeof(TBlockHeader);
  void* block = reinterpret_cast<void*>((first + alignment - 1) & ~(uintptr_t{alignment} - 1));
  *header_of(block) = {heap_block, size};
  return block;
}

void* ffmpeg_realloc(void* block, uint64_t size) {
  if (!block) return ffmpeg_alloc(size);
  if (size == 0) {
    ffmpeg_free(block);
    return ffmpeg_alloc(1);
  }
  void* moved = ffmpeg_alloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, static_cast<size_t>(std::min(size, header_of(block)->size)));
  ffmpeg_free(block);
  return moved;
}

void ffmpeg_free(void* block) {
  if (block) std::free(header_of(block)->heap_block);
}

void* ffmpeg_default_alloc(uint64_t size) {
  const auto alloc = g_default_alloc.load(std::memory_order_acquire);
  return alloc ? alloc(size) : nullptr;
}

void* ffmpeg_default_realloc(void* block, uint64_t size) {
  const auto realloc = g_default_realloc.load(std::memory_order_acquire);
  return realloc ? realloc(block, size) : nullptr;
}

void ffmpeg_default_free(void* block) {
  const auto free = g_default_free.load(std::memory_order_acquire);
  if (free) free(block);
}

// --- the extension entry points ------------------------------------------------------

bool TFFmpegExtensions::load() {
  if (handle_) return available_;
  // Only the library the program is linked against counts: never load another.
  handle_ = shared_library_open(library_name_, true);
  if (!handle_) return false;
  av_min_align_ = reinterpret_cast<int32_t (*)()>(shared_library_symbol(handle_, "av_min_align"));
  av_install_memory_manager_ = reinterpret_cast<int32_t (*)(TFFmpegMemoryManager*)>(
      shared_library_symbol(handle_, "av_install_memory_manager"));
  av_default_memory_manager_ = reinterpret_cast<void (*)(TFFmpegMemoryManager*)>(
      shared_library_symbol(handle_, "av_default_memory_manager"));
  const bool struct_entries = shared_library_symbol(handle_, "av_get_struct_list") &&
                              shared_library_symbol(handle_, "av_get_struct_size") &&
                              shared_library_symbol(handle_, "av_get_struct_descriptor");
  available_ = av_min_align_ && av_install_memory_manager_ && av_default_memory_manager_ && struct_entries;
  return available_;
}

int32_t TFFmpegExtensions::install_memory_manager(bool pass_through) {
  if (status_ >= 0) return status_;
  if (!load()) {
    status_ = kFFmpegInstallNoExtensions;
    return status_;
  }
  const int32_t min_align = av_min_align_();
  if (min_align < 4) return kFFmpegInstallBadAlignment;
  av_default_memory_manager_(&default_manager_);
  installed_manager_.min_align = min_align;
  if (pass_through) {
    g_default_alloc.store(default_manager_.alloc, std::memory_order_release);
    g_default_realloc.store(default_manager_.realloc, std::memory_order_release);
    g_default_free.store(default_manager_.free, std::memory_order_release);
    installed_manager_.alloc = ffmpeg_default_alloc;
    installed_manager_.realloc = ffmpeg_default_realloc;
    installed_manager_.free = ffmpeg_default_free;
  } else {
    const size_t alignment = alignment_for(min_align);
    size_t current = g_block_alignment.load();
    while (current < alignment && !g_block_alignment.compare_exchange_weak(current, alignment)) {
    }
    installed_manager_.alloc = ffmpeg_alloc;
    installed_manager_.realloc = ffmpeg_realloc;
    installed_manager_.free = ffmpeg_free;
  }
  status_ = av_install_memory_manager_(&installed_manager_);
  return status_;
}

TFFmpegExtensions& ffmpeg_extensions() {
  static TFFmpegExtensions extensions(QEL_FF_AVUTIL_SONAME);
  return extensions;
}

bool load_ffmpeg_extensions() { return ffmpeg_extensions().load(); }

int32_t install_ffmpeg_memory_manager(bool pass_through) {
  return ffmpeg_extensions().install_memory_manager(pass_through);
}

// --- the library reports ------------------------------------------------------------

std::string ffmpeg_version_text(int32_t version) {
  return std::to_string((version >> 16) & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

bool report_ffmpeg_library(const ILogGroupRef& group, std::string_view library_file_name, int32_t version,
                           int32_t expected, const char* configuration, const char* license) {
  const std::string library(library_file_name);
  const TSharedLibraryHandle handle = shared_library_open(library, true);
  if (!handle) {
    if (group) group->AddLog(LK_ERROR, "Library %s can't be loaded.", {library}, "");
    return false;
  }
  std::string path = shared_library_file(handle);
  if (!path.empty()) path = path_full(path);
  std::string file_version;
  if (path.empty() || !get_file_version(path, file_version, false)) file_version = "- [no version information found]";

  auto line = [](std::string_view fmt, TFormatArgs args) { return new_log_text_format(2)->LocalisedStore(fmt, args); };
  TLogTextArray lines;
  Tlog_kind kind;
  const std::string expected_text = ffmpeg_version_text(expected);
  if (version == expected) {
    kind = LK_INFO;
    lines.push_back(line("%s Library version matched", {library}));
  } else if (((version >> 16) & 0xFF) < ((expected >> 16) & 0xFF)) {
    kind = LK_ERROR;
    lines.push_back(line("%s !!! wanted version %d (%s) doesn't match, this library is obsolete. Can't continue.",
                         {library, expected, expected_text}));
  } else {
    kind = LK_WARNING;
    lines.push_back(
        line("%s !!! wanted version %d (%s) doesn't match exactly. Use at your own risk.", {library, expected, expected_text}));
  }
  lines.push_back(line("binary path: %s", {path}));
  lines.push_back(line("binary version: %s", {file_version}));
  lines.push_back(line("version: %d (%s)", {version, ffmpeg_version_text(version)}));
  lines.push_back(line("license: %s", {license ? std::string(license) : "- [no license information found]"}));
  lines.push_back(
      line("configuration: %s", {configuration ? std::string(configuration) : "- [no configuration information found]"}));
  if (group) group->AddLog(kind, lines, "");
  return kind != LK_ERROR;
}

void report_ffmpeg_extension_status(const ILogGroupRef& group, int32_t install_status) {
  if (!group || install_status == kFFmpegInstallNeverTried) return;
  if (install_status < 0) {
    group->AddLog(LK_WARNING,
                  "Using custom FFmpeg libraries without Qel extensions. Limited technical support will be provided.",
                  "");
  } else {
    group->AddLog(LK_INFO, "Using recommended FFmpeg libraries with Qel extensions", "");
  }
}

bool report_ffmpeg_libraries(const ILogGroupRef& group) {
  struct TLibraryRow {
    const char* file_name;
    unsigned (*version)();
    const char* (*configuration)();
    const char* (*license)();
    int32_t expected;
  };
  const TLibraryRow rows[] = {
      {QEL_FF_AVUTIL_SONAME, avutil_version, avutil_configuration, avutil_license, QEL_FF_AVUTIL_EXPECTED},
      {QEL_FF_AVCODEC_SONAME, avcodec_version, avcodec_configuration, avcodec_license, QEL_FF_AVCODEC_EXPECTED},
      {QEL_FF_AVFORMAT_SONAME, avformat_version, avformat_configuration, avformat_license, QEL_FF_AVFORMAT_EXPECTED},
      {QEL_FF_SWSCALE_SONAME, swscale_version, swscale_configuration, swscale_license, QEL_FF_SWSCALE_EXPECTED},
  };
  bool all = true;
  for (const auto& row : rows) {
    all = report_ffmpeg_library(group, row.file_name, static_cast<int32_t>(row.version()), row.expected,
                                row.configuration(), row.license()) &&
          all;
  }
  report_ffmpeg_extension_status(group, ffmpeg_extensions().install_status());
  return all;
}

}  // namespace qel

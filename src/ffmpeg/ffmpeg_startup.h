// The FFmpeg part of the program's start-up, run once on the main thread after
// the main log exists and before any media object is made; and its outcome,
// which work that needs FFmpeg consults before it starts.
#pragma once

#include <cstdint>

#include "log/log_interfaces.h"

namespace qel {

struct TFFmpegBringUp {
  bool done = false;                 // the bring-up has run
  int32_t memory_manager_status = -11;  // install_ffmpeg_memory_manager's answer
  bool libraries_ok = false;         // every library loaded and none older than required
  bool codec_ids_in_sync = false;    // the library gives every known codec id its compiled-in meaning
  int32_t codecs_available = 0;      // the codec-id dictionary's entries
  int32_t codecs_unavailable = 0;    // ids of the compiled-in table the library does not know

  // True only after a bring-up that found a library missing or too old, or the
  // codec ids out of sync: media work must then be refused, since the program
  // would hand FFmpeg ids and records it reads differently.
  bool refused() const { return done && !(libraries_ok && codec_ids_in_sync); }
};

// Brings FFmpeg up, logging into the group "FFmpegLibs" of root (made, titled
// "FFmpeg Libraries", when missing; nothing is logged without a root): the
// program's allocator, the library reports, and the codec-id check ending in
// "Found %d codecs available, %d unavailable" or "This FFmpeg DLL can't be
// used, it is not in sync with this software". Then starts FFmpeg's log
// capture with the main thread's session "ffmpeg_main_thread" (the calling
// thread must be the main thread). Never stops the program.
TFFmpegBringUp ffmpeg_bring_up(const ILogGroupRef& root);
// The outcome of the bring-up; done is false before it ran.
TFFmpegBringUp ffmpeg_bring_up_result();

}  // namespace qel

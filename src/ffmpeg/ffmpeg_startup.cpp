#include "ffmpeg/ffmpeg_startup.h"

#include <mutex>
#include <vector>

#include "ffmpeg/ffmpeg_codec_ids.h"
#include "ffmpeg/ffmpeg_loader.h"
#include "ffmpeg/ffmpeg_log_manager.h"

namespace qel {

namespace {

std::mutex g_result_lock;
TFFmpegBringUp g_result;

}  // namespace

TFFmpegBringUp ffmpeg_bring_up(const ILogGroupRef& root) {
  ILogGroupRef group;
  if (root && !root->find_group(".FFmpegLibs", group, true) && group) {
    group->AddLogText("FFmpeg Libraries");
    group->commit();
  }

  TFFmpegBringUp result;
  result.done = true;
  result.memory_manager_status = install_ffmpeg_memory_manager(false);
  result.libraries_ok = report_ffmpeg_libraries(group);

  const IFFmpegAVCodecIDDictRef codec_ids = ffmpeg_codec_id_dict();
  std::vector<TAVCodecDescriptor> wrong;
  result.codec_ids_in_sync = codec_ids->AVCodecID_check_sync(wrong);
  result.codecs_available = codec_ids->count();
  result.codecs_unavailable = static_cast<int32_t>(wrong.size());
  if (group) {
    if (result.codec_ids_in_sync) {
      group->AddLog(LK_INFO, "Found %d codecs available, %d unavailable",
                    {result.codecs_available, result.codecs_unavailable}, "");
    } else {
      group->AddLog(LK_ERROR, "This FFmpeg DLL can't be used, it is not in sync with this software", "");
    }
  }

  {
    std::lock_guard lock(g_result_lock);
    g_result = result;
  }
  // The main thread's FFmpeg lines go to their own session from here on.
  start_ffmpeg_main_thread_log();
  return result;
}

TFFmpegBringUp ffmpeg_bring_up_result() {
  std::lock_guard lock(g_result_lock);
  return g_result;
}

}  // namespace qel

// The base of playable sources: the merged chapter list, the cache key, the
// log of its files and the MicroDVD timing fix of opening.
#include <string>
#include <vector>

#include "core/rtl_format.h"
#include "ffmpeg/ffmpeg_records.h"
#include "media/mm_cluster_base.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"

namespace qel {

namespace {

// A chapter already in the merged list this close (seconds) to a new one
// keeps the new one out.
constexpr double kChapterWindow = 1;
// The frame rates (per second) a video's time base is taken for as it is.
constexpr double kMinTimeBaseRate = 10;
constexpr double kMaxTimeBaseRate = 121;
// The frame rates a MicroDVD subtitle is given.
constexpr double kMinMicroDvdRate = 14;
constexpr double kMaxMicroDvdRate = 61;

// The chapters of a file's open input, on the file's own time line.
std::vector<std::pair<double, std::string>> file_chapters(const IMMSingleton& file) {
  std::vector<std::pair<double, std::string>> out;
  const int32_t count = file.av_chapter_count();
  for (int32_t i = 0; i < count; ++i) {
    const AVChapter chapter = file.getav_chapter(i);
    if (chapter.time_base.num == 0 || chapter.time_base.den == 0) continue;
    std::string title;
    dict_get_utf8(chapter.metadata, "title", title, 0);
    out.emplace_back(static_cast<double>(chapter.start) * av_q2d(chapter.time_base), std::move(title));
  }
  return out;
}

}  // namespace

bool TMMBaseCluster::build_merged_chapters(TChapter_collection* chapters, bool remove_cut) {
  if (chapters == nullptr) return false;
  chapters->Clear();
  TPlayQueue::TLocked queue(*FPlayQueue);
  if (!queue.locked()) return true;
  for (const IMMGroupPtr& group : queue.list()) {
    if (!group) continue;
    // The offset first: it takes the play queue, which comes before the block.
    const double offset = group->time_ofs();
    std::vector<IMMSingletonPtr> main_files;
    {
      auto files = group->GetEnumerator();
      while (files->MoveNext())
        if (IMMSingletonPtr file = files->GetCurrent(); file && file->play_position_Y() == 0)
          main_files.push_back(std::move(file));
    }
    for (const IMMSingletonPtr& file : main_files) {
      for (const auto& [start, title] : file_chapters(*file)) {
        const double at = start + offset;
        if (remove_cut) {
          TQelSection* section = nullptr;
          if (FSections->FindFromPosition(at, section) && section && section->Kind() == skCut) continue;
        }
        Tchapter* near = nullptr;
        if (chapters->GetChapterInside(near, at - kChapterWindow, at + kChapterWindow)) continue;
        Tchapter* added = chapters->Add();
        added->set_user_start_time(start);
        added->set_source_start_time(start);
        added->set_title(title);
        added->set_start_time(at);
        added->set_active(true);
      }
    }
  }
  return true;
}

void TMMBaseCluster::forget_hash() {
  std::lock_guard lock(FHashLock);
  FCachedHash.clear();
}

std::string TMMBaseCluster::Hash() {
  std::lock_guard lock(FHashLock);
  if (!FCachedHash.empty()) return FCachedHash;
  std::string text;
  {
    TPlayQueue::TLocked queue(*FPlayQueue);
    // A key made without the blocks would be kept for good: none for now.
    if (!queue.locked()) return {};
    for (const IMMGroupPtr& group : queue.list()) {
      if (!group) continue;
      auto files = group->GetEnumerator();
      while (files->MoveNext()) {
        const IMMSingletonPtr file = files->GetCurrent();
        if (file && file->play_position_Y() == 0) {
          text += file->Hash();
          break;
        }
      }
    }
  }
  text += FSections->ToString();
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(bytes.size() + 10, 0);
  FCachedHash = MakeFoldedHashKey(bytes);
  return FCachedHash;
}

void TMMBaseCluster::LogDetails(const ILogGroupRef& group) {
  if (!group) return;
  int32_t n = 0;
  for_each_file([&](const IMMGroupPtr&, const IMMSingletonPtr& file) {
    ++n;
    const ILogGroupRef sub = group->new_group("");
    if (!sub) return;
    sub->set_text(Format("Source #%d at playback position %d, %d",
                         {n, file->play_position_X(), file->play_position_Y()}));
    sub->commit();
    file->LogDetails(sub, file->control());
  });
  group->AddLog(LK_INFO, "%d media file(s) in cluster", {n}, "");
}

void TMMBaseCluster::fix_microdvd_timing() {
  const IMultimediaStreamListPtr list = streams();
  if (!list) return;
  const std::vector<IMultimediaStreamPtr> all = list_streams(list);

  AVRational frame = {0, 0};
  int32_t width = 0, height = 0;
  for (const IMultimediaStreamPtr& s : all) {
    const AVStream* video = s->av_stream();
    if (!video || !video->codecpar || video->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    frame = video->time_base;
    const double rate = frame.num != 0 ? static_cast<double>(frame.den) / frame.num : 0;
    if (!(rate >= kMinTimeBaseRate && rate <= kMaxTimeBaseRate))
      frame = AVRational{video->r_frame_rate.den, video->r_frame_rate.num};
    width = video->codecpar->width;
    height = video->codecpar->height;
    break;
  }
  const bool frame_set = frame.num != 0 && frame.den != 0;
  const double rate = frame_set ? static_cast<double>(frame.den) / frame.num : 0;

  for (const IMultimediaStreamPtr& s : all) {
    if (s->Discard() == AVDISCARD_ALL) continue;
    for (Tavstream_container* container : s->GetEnumerator()) {
      AVStream* subtitle = container ? container->current_stream : nullptr;
      if (!subtitle || !subtitle->codecpar || subtitle->codecpar->codec_id != AV_CODEC_ID_MICRODVD) continue;
      if (frame_set && rate >= kMinMicroDvdRate && rate <= kMaxMicroDvdRate &&
          !av_dict_get(subtitle->metadata, "fps_defined", nullptr, 0)) {
        AddLog(LK_INFO, "Stream #%d: Setting %.2f Fps to MICRODVD track", {list->IndexOf(s, false), rate}, "");
        subtitle->time_base = frame;
      }
      if (width >= 1 && height >= 1) {
        subtitle->codecpar->width = width;
        subtitle->codecpar->height = height;
      }
    }
  }
}

}  // namespace qel

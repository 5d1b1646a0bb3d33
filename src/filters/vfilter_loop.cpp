#include "filters/vfilter_loop.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qel {

namespace {

std::mutex g_factory_lock;
TLoopVideoFileFactory g_factory;

constexpr double kForAllTimes = std::numeric_limits<double>::infinity();

}  // namespace

TLoopVideoFileFactory set_loop_video_file_factory(TLoopVideoFileFactory factory) {
  std::lock_guard lock(g_factory_lock);
  std::swap(g_factory, factory);
  return factory;
}

ILoopVideoFilePtr new_loop_video_file(const std::string& file_name) {
  TLoopVideoFileFactory factory;
  {
    std::lock_guard lock(g_factory_lock);
    factory = g_factory;
  }
  return factory ? factory(file_name) : nullptr;
}

IVideoLoopProviderPtr new_video_loop_provider() { return std::make_shared<TVideoLoopProvider>(); }

TVideoLoopProvider::TVideoLoopProvider() { Fcur_picture.init(); }

TVideoLoopProvider::~TVideoLoopProvider() {
  clear();
  Fcur_picture.free_data(false);
}

ILoopVideoFilePtr TVideoLoopProvider::video_intf() const {
  std::lock_guard lock(Fsync);
  return Fvideo_intf;
}

bool TVideoLoopProvider::acquire_video(ILoopVideoFilePtr& file, bool detach) {
  std::lock_guard lock(Fsync);
  file = Fvideo_intf;
  if (detach) Fvideo_intf.reset();
  return file != nullptr;
}

int32_t TVideoLoopProvider::nb_pict() const {
  std::lock_guard lock(Fsync);
  return Fnb_pict;
}

int32_t TVideoLoopProvider::nb_loop() const {
  std::lock_guard lock(Fsync);
  return Fnb_loop;
}

void TVideoLoopProvider::clear() {
  ILoopVideoFilePtr file;
  {
    std::lock_guard lock(Fsync);
    file = std::move(Fvideo_intf);
    Fvideo_intf.reset();
    Ftimestamp_offset = 0;
    Fnb_loop = 0;
    Fnb_pict = 0;
    Fcur_picture.free_data(true);
  }
  if (file) file->close(true);
}

void TVideoLoopProvider::close_video(bool endless) {
  ILoopVideoFilePtr file;
  {
    std::lock_guard lock(Fsync);
    file = std::move(Fvideo_intf);
    Fvideo_intf.reset();
    if (endless && !Fcur_picture.is_empty()) Fcur_picture.timestamp = kForAllTimes;
  }
  if (file) file->close(false);
}

void TVideoLoopProvider::make_image_endless() {
  std::lock_guard lock(Fsync);
  Fcur_picture.timestamp = kForAllTimes;
}

bool TVideoLoopProvider::init_loop(const std::string& file_name, double seek_time) {
  clear();
  if (file_name.empty()) return true;
  ILoopVideoFilePtr file = new_loop_video_file(file_name);
  {
    std::lock_guard lock(Fsync);
    Fseek_time = seek_time;
    Fvideo_intf = file;
  }
  if (!file) return false;
  const bool opened = file->open();
  file->set_single_thread_decoding();
  return opened;
}

int32_t TVideoLoopProvider::get_current_picture(double time, TQelPictureBase& out) {
  std::lock_guard lock(Fsync);
  if (Fcur_picture.is_empty()) return kLoopNoPicture;
  const double ts = Fcur_picture.timestamp;
  if (!(std::isinf(ts) && ts > 0) && !(ts >= time)) return kLoopNoPicture;
  return out.AssignFromQELPict(Fcur_picture) ? 0 : kLoopNoPicture;
}

int32_t TVideoLoopProvider::get_picture(double time, TQelPictureBase& out) {
  int32_t a = get_current_picture(time, out);
  if (a >= 0) return a;
  ILoopVideoFilePtr file = video_intf();
  if (!file) return kLoopNoFile;
  if (!file->open()) return kLoopOpenFailed;
  bool fresh = nb_pict() == 0;
  // The file is read only while this provider still holds it: close_video
  // drops it, and nothing reads a closed file again.
  auto is_open = [&] { return video_intf() == file; };
  while (a < 0 && is_open()) {
    TQelPictureBase picture;
    picture.init();
    EDecoderStatus status;
    try {
      status = file->next_picture(picture);
    } catch (...) {
      status = DECSTAT_CRASH;
    }
    switch (status) {
      case DECSTAT_DATA: {
        bool endless_still = false;
        {
          std::lock_guard lock(Fsync);
          if (fresh) {
            if (std::isnan(picture.timestamp)) {
              picture.timestamp = kForAllTimes;
              endless_still = true;
            } else {
              Ftimestamp_offset = time - picture.timestamp;
              picture.timestamp = time + 0.001;
            }
            fresh = false;
          } else {
            picture.timestamp += Ftimestamp_offset;
          }
          Fcur_picture.free_data(true);
          Fcur_picture = picture;  // takes the owned block over
          picture.init();
          ++Fnb_pict;
        }
        if (endless_still) close_video(true);
        break;
      }
      case DECSTAT_END: {
        bool one_picture = false;
        double seek_to = 0;
        {
          std::lock_guard lock(Fsync);
          one_picture = !Fcur_picture.is_empty() && Fnb_pict == 1;
          if (!one_picture) ++Fnb_loop;
          seek_to = std::isnan(Fseek_time) ? 0 : Fseek_time;
        }
        if (one_picture || fresh) {
          // A still picture, or a loop that gave nothing: keep what there is.
          close_video(true);
        } else {
          fresh = true;
          file->seek(seek_to);
        }
        break;
      }
      case DECSTAT_CRASH:
      case DECSTAT_ERROR: {
        bool one_picture = false;
        {
          std::lock_guard lock(Fsync);
          one_picture = Fnb_pict == 1;
        }
        close_video(one_picture);
        picture.free_data(true);
        return get_current_picture(time, out);
      }
      default:
        break;
    }
    picture.free_data(true);
    a = get_current_picture(time, out);
  }
  return a;
}

}  // namespace qel

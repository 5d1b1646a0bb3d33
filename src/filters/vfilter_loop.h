// The picture of a picture or video file for any output time, the file played
// in an endless loop: the watermark filter asks it, for every output picture,
// for the file picture to lay over it. The file's time stamps are shifted so
// that the loop runs in step with the output from the first picture asked
// for; after the last picture the file restarts at the seek time; a file of
// one picture becomes a still picture given for all times.
//
// The provider reads through ILoopVideoFile. The media source model lies
// above the filters, so it implements that interface over its media file
// singleton and installs a factory with set_loop_video_file_factory at
// start-up; without a factory no file opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "picture/qelpicture_base.h"

namespace qel {

// The answer of every decoding step of streams, files and clusters.
enum EDecoderStatus : int32_t {
  DECSTAT_CLOSED,
  DECSTAT_CRASH,  // an exception inside the step
  DECSTAT_END,    // end of the file
  DECSTAT_ERROR,
  DECSTAT_READY,
  DECSTAT_AGAIN,  // the same packet must be given again
  DECSTAT_DATA,   // a new result is waiting
};

// One picture or video file read picture by picture, decoded on the calling
// thread. Not shared between threads: the provider serialises its use.
class ILoopVideoFile {
 public:
  virtual ~ILoopVideoFile() = default;
  // Opens the file unless it is open (without starting decoders); true when
  // it is open and holds a video stream.
  virtual bool open() = 0;
  // Every stream of the file decodes single-threaded from now on: the
  // decoding runs on the thread of the picture chain, which the conversion
  // already spreads over the processors.
  virtual void set_single_thread_decoding() = 0;
  // Reads and decodes up to the next picture of the video stream (key frames
  // or not). DECSTAT_DATA: picture is an owned picture whose time stamp is
  // the file time in seconds (NaN when the file gives none). Any other
  // status leaves picture empty.
  virtual EDecoderStatus next_picture(TQelPictureBase& picture) = 0;
  // Places the reading at the time in seconds; false when it could not.
  virtual bool seek(double seconds) = 0;
  // Closes the file; with clear_streams its stream set is dropped too.
  virtual void close(bool clear_streams) = 0;
};
using ILoopVideoFilePtr = std::shared_ptr<ILoopVideoFile>;

// Makes the (not yet opened) file object for a file name.
using TLoopVideoFileFactory = std::function<ILoopVideoFilePtr(const std::string& file_name)>;
// Installs the factory (empty: none); returns the previous one. Called at
// start-up before conversions run, and by tests.
TLoopVideoFileFactory set_loop_video_file_factory(TLoopVideoFileFactory factory);
// A file object from the installed factory; null without a factory.
ILoopVideoFilePtr new_loop_video_file(const std::string& file_name);

// Answers of get_picture and get_current_picture.
inline constexpr int32_t kLoopNoFile = -2;       // no file is held
inline constexpr int32_t kLoopOpenFailed = -5;   // the file cannot be opened
inline constexpr int32_t kLoopNoPicture = -11;   // no picture for the time asked

class IVideoLoopProvider {
 public:
  virtual ~IVideoLoopProvider() = default;
  // The file, read under the lock; null when none is held.
  virtual ILoopVideoFilePtr video_intf() const = 0;
  // Gives the file reference; with detach the provider drops its own. True
  // when there was a file.
  virtual bool acquire_video(ILoopVideoFilePtr& file, bool detach) = 0;
  // Closes and drops the file, zeroes the offset and counters and frees the
  // current picture; the seek time stays.
  virtual void clear() = 0;
  // clear, then opens file_name (an empty name opens nothing and answers
  // true); loops restart at seek_time (NaN: 0). True when the file opened
  // with a video stream; a file that failed stays held until clear.
  virtual bool init_loop(const std::string& file_name, double seek_time) = 0;
  // 0 with an owned copy of the current picture in out when it is given for
  // all times or is not earlier than time; kLoopNoPicture otherwise.
  virtual int32_t get_current_picture(double time, TQelPictureBase& out) = 0;
  // The file picture for the output time in seconds: 0 with an owned copy in
  // out, or kLoopNoFile, kLoopOpenFailed, kLoopNoPicture.
  virtual int32_t get_picture(double time, TQelPictureBase& out) = 0;
};
using IVideoLoopProviderPtr = std::shared_ptr<IVideoLoopProvider>;

IVideoLoopProviderPtr new_video_loop_provider();

class TVideoLoopProvider final : public IVideoLoopProvider {
 public:
  TVideoLoopProvider();
  ~TVideoLoopProvider() override;
  TVideoLoopProvider(const TVideoLoopProvider&) = delete;
  TVideoLoopProvider& operator=(const TVideoLoopProvider&) = delete;

  ILoopVideoFilePtr video_intf() const override;
  bool acquire_video(ILoopVideoFilePtr& file, bool detach) override;
  void clear() override;
  bool init_loop(const std::string& file_name, double seek_time) override;
  int32_t get_current_picture(double time, TQelPictureBase& out) override;
  int32_t get_picture(double time, TQelPictureBase& out) override;

  // Closes and drops the file; with endless the current picture is then
  // given for all times.
  void close_video(bool endless);
  // The current picture is given for all times.
  void make_image_endless();

  // Pictures decoded and loops completed since the last clear.
  int32_t nb_pict() const;
  int32_t nb_loop() const;

 private:
  mutable std::mutex Fsync;
  ILoopVideoFilePtr Fvideo_intf;
  double Fseek_time = 0;         // NaN means 0
  double Ftimestamp_offset = 0;  // added to file times to give output times
  int32_t Fnb_pict = 0;
  int32_t Fnb_loop = 0;
  TQelPictureBase Fcur_picture;  // owned; time stamp in output time, +inf for all times
};

}  // namespace qel

// Stand-ins for the cluster tests that need no real media: a file whose input
// is made by hand (streams of given kinds, a duration) and opens without
// FFmpeg, and an abandon hook.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/mm_cluster.h"
#include "media/mm_streams.h"
#include "media/mm_streams_list.h"
#include "mm_fake_file.h"

namespace qel::test {

// One AVStream of a hand-made input.
struct TFakeStreamSpec {
  AVMediaType kind = AVMEDIA_TYPE_VIDEO;
  bool cover = false;  // an attached picture
  AVCodecID codec = AV_CODEC_ID_NONE;
};

// A file whose input is made by hand. open() binds it (unless told to
// fail), close() unbinds it and counts; read_packet can be made to wait.
class TClusterFakeFile : public TFakeMMSingleton {
 public:
  TClusterFakeFile(std::string uri, double seconds, std::vector<TFakeStreamSpec> specs)
      : TFakeMMSingleton(std::move(uri), 0, 0), Fseconds(seconds) {
    Fmade = avformat_alloc_context();
    for (const TFakeStreamSpec& spec : specs) {
      AVStream* st = avformat_new_stream(Fmade, nullptr);
      st->codecpar->codec_type = spec.kind;
      st->codecpar->codec_id = spec.codec;
      if (spec.codec == AV_CODEC_ID_NONE)
        st->codecpar->codec_id = spec.kind == AVMEDIA_TYPE_VIDEO   ? AV_CODEC_ID_H264
                                 : spec.kind == AVMEDIA_TYPE_AUDIO ? AV_CODEC_ID_MP2
                                                                   : AV_CODEC_ID_SUBRIP;
      if (spec.kind == AVMEDIA_TYPE_AUDIO) {
        st->codecpar->sample_rate = 48000;
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
      }
      if (spec.cover) st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
      st->time_base = AVRational{1, 1000};
      if (spec.kind == AVMEDIA_TYPE_VIDEO) {
        st->codecpar->width = 64;
        st->codecpar->height = 48;
        st->avg_frame_rate = st->r_frame_rate = AVRational{25, 1};
        st->time_base = AVRational{1, 25};
      }
    }
  }
  ~TClusterFakeFile() override { avformat_free_context(Fmade); }
  TClusterFakeFile(const TClusterFakeFile&) = delete;
  TClusterFakeFile& operator=(const TClusterFakeFile&) = delete;

  AVFormatContext* made() const { return Fmade; }
  AVStream* stream(unsigned i) const { return Fmade->streams[i]; }
  void set_seconds(double value) { Fseconds = value; }

  double duration() const override { return Fseconds; }
  bool open(bool) override {
    if (fail_open) return false;
    context_ = Fmade;
    return true;
  }
  bool close(bool) override {
    context_ = nullptr;
    ++closes;
    if (throw_on_close) throw std::runtime_error("the file would not close");
    return true;
  }
  bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical, double, AVPacket*,
                   bool) override {
    packet = nullptr;
    stream = nullptr;
    logical.reset();
    if (while_reading) while_reading();
    return false;
  }
  bool eof_reached() const override { return false; }
  double packet_ts() const override { return 0; }
  void set_OwnerGroup(const IMMGroupPtr& value) override { Fowner = value; }
  IMMGroupPtr OwnerGroup() const override { return Fowner.lock(); }

  bool fail_open = false;
  bool throw_on_close = false;
  std::atomic<int> closes{0};
  // Called inside read_packet (a test makes the reader wait there).
  std::function<void()> while_reading;

 private:
  AVFormatContext* Fmade = nullptr;
  double Fseconds;
  std::weak_ptr<IMMGroup> Fowner;
};

inline std::shared_ptr<TClusterFakeFile> fake_file(const std::string& uri, double seconds,
                                                   std::vector<TFakeStreamSpec> specs) {
  return std::make_shared<TClusterFakeFile>(uri, seconds, std::move(specs));
}

// Puts a logical stream for each AVStream of the file into the source's list
// (as a real file's opening would).
inline void register_fake_streams(TMMCluster& cluster, const TClusterFakeFile& file) {
  auto list = std::dynamic_pointer_cast<TMultimediaStreamList>(cluster.streams());
  for (unsigned i = 0; i < file.made()->nb_streams; ++i)
    list->Add_stream(std::make_shared<TMultimediaStream>(file.stream(i)));
}

// An abandon hook with a flag and counts of what it was told.
class TTestAbandon : public IAbandon {
 public:
  bool do_abandon() override {
    ++abandons;
    Fflag.store(true);
    return true;
  }
  bool reset_abandon() override {
    ++resets;
    Fflag.store(false);
    return false;
  }
  bool is_abandoned() override { return Fflag.load(); }
  std::atomic<int> abandons{0};
  std::atomic<int> resets{0};

 private:
  std::atomic<bool> Fflag{false};
};

// A one-way signal between two threads.
class TLatch {
 public:
  void set() {
    std::lock_guard lock(Fm);
    Fset = true;
    Fcv.notify_all();
  }
  void wait() {
    std::unique_lock lock(Fm);
    Fcv.wait(lock, [this] { return Fset; });
  }

 private:
  std::mutex Fm;
  std::condition_variable Fcv;
  bool Fset = false;
};

// What open_decode_close_cycles saw.
struct TCycleResult {
  int opened = 0;        // cycles whose open succeeded
  int close_errors = 0;  // closes that raised
  double longest_close = 0;  // seconds
  int not_closed = 0;    // cycles after which the source was not closed
};

// Opens the source cycles times; each time a second thread closes it (the
// hook asks the reader to give up) while this one decodes it, from the start
// again at each end. prepare runs after each successful open.
inline TCycleResult open_decode_close_cycles(IMMCluster& cluster, TTestAbandon& hook, int cycles,
                                             const std::function<void()>& prepare) {
  TCycleResult result;
  std::atomic<int> cycle{-1};
  std::atomic<int> closed_cycle{-1};
  std::atomic<double> longest_close{0};
  std::atomic<int> close_errors{0};
  std::thread closer([&] {
    for (int i = 0; i < cycles; ++i) {
      while (cycle.load() < i) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      try {
        cluster.close(false);
      } catch (const std::exception&) {
        close_errors.fetch_add(1);
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (seconds > longest_close.load()) longest_close.store(seconds);
      closed_cycle.store(i);
    }
  });
  for (int i = 0; i < cycles; ++i) {
    if (cluster.open(false)) {
      ++result.opened;
      if (prepare) prepare();
    }
    cycle.store(i);
    // Reads on (from the start again at the end) until the closer stops it.
    IMultimediaStreamPtr stream;
    for (;;) {
      const EDecoderStatus status = cluster.decode_packet(stream);
      if (status == DECSTAT_CLOSED || status == DECSTAT_CRASH) break;
      if (status != DECSTAT_END) continue;
      if (hook.is_abandoned() || closed_cycle.load() >= i) break;
      cluster.seek(0);
    }
    while (closed_cycle.load() < i) std::this_thread::yield();
    if (cluster.state() != DECSTAT_CLOSED) ++result.not_closed;
  }
  closer.join();
  result.close_errors = close_errors.load();
  result.longest_close = longest_close.load();
  return result;
}

}  // namespace qel::test

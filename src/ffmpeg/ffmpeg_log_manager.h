// FFmpeg's log, captured and sorted. FFmpeg writes its diagnostics through one
// process-wide callback from whatever thread runs its code; the manager
// replaces that callback and sorts every line into a log session: the session
// that registered the line's FFmpeg context, else the newest session of the
// logging thread, else a new one for that thread. A conversion, a hardware
// test or the main thread each keep their own session, which can later be
// copied into a log group or written to a raw log file. Registered clients
// also receive every line as it arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils_object_reference.h"
#include "log/log_interfaces.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace qel {

// One FFmpeg context in the chain of a log line.
struct TAVClassRecord {
  std::string class_name;             // the AVClass's class name
  std::string item_name;              // what the class's item_name gives for the context
  const AVOption* option = nullptr;   // the class's option table
  int32_t version = 0;                // the class's version word
  int32_t category = 0;               // AVClassCategory of the context
};
using TAVClassRecords = std::vector<TAVClassRecord>;

// One captured line.
struct TFFmpegLogRecord {
  int64_t timestamp = 0;            // counter ticks (THRTimeStamp) when the line first came
  uint32_t threadid = 0;            // the receiving thread
  const void* context = nullptr;    // the FFmpeg context that logged it (may be null)
  int32_t level = 0;                // FFmpeg log level
  int32_t repeat_count = 0;         // identical lines that directly followed it
  std::string log_text;             // the message as FFmpeg formatted it (UTF-8, line feed kept)
  TAVClassRecords AVClassList;      // the logging context first, then its parents

  // prefix, one "[CATEGORY-item]" per context, the trimmed message; with_level
  // puts "[  LEVEL]" in front, with_ts then "<timestamp>-".
  std::string AsString(std::string_view prefix, bool with_level, bool with_ts) const;
};

// Sorts newest first: the sign of right.timestamp - left.timestamp.
struct TFFmpegLogRecordComparer {
  int Compare(const TFFmpegLogRecord& left, const TFFmpegLogRecord& right) const;
};

// "TRACE", "DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR", "FATAL", "PANIC" or
// "QUIET", each from its FFmpeg level up to the next.
std::string ffmpeg_log_level_name(int level);
// The log kind a line of that level is dumped as.
Tlog_kind ffmpeg_log_level_kind(int level);
// True when a session whose most severe line has min_level is dumped for that choice.
bool ffmpeg_log_dump_wanted(int32_t min_level, EFFmpeg_log_level level);

// A session keeps at most this many records; later distinct lines are counted
// as dropped.
inline constexpr size_t kFFmpegLogSessionCap = 100000;

class IFFmpegLogSession;
using IFFmpegLogSessionPtr = std::shared_ptr<IFFmpegLogSession>;

// A session into which FFmpeg's log lines are sorted.
class IFFmpegLogSession : public virtual IInterface {
 public:
  virtual std::vector<const void*> context_array() const = 0;
  virtual std::vector<TFFmpegLogRecord> log_array() const = 0;
  // The most severe (lowest) level received; 2147483647 when none.
  virtual int32_t min_level() const = 0;
  virtual std::vector<uint32_t> thread_array() const = 0;
  virtual int32_t count() const = 0;
  virtual std::string id() const = 0;
  virtual void set_id(std::string_view id) = 0;
  // Lines, lowest level, contexts and threads.
  virtual void clear_all() = 0;
  // Lines and lowest level.
  virtual void clear_logs() = 0;
  virtual bool contain_context(const void* context) const = 0;
  virtual bool contain_threadId(uint32_t thread_id) const = 0;
  // Takes the other session's contexts, threads and lines; the lines are then
  // ordered newest first.
  virtual void merge(const IFFmpegLogSessionPtr& other) = 0;
  // Adds every line to the group when the session is severe enough for level;
  // -1 without a group, else the number of lines.
  virtual int32_t dump_log(const ILogGroupRef& group, EFFmpeg_log_level level) = 0;
  virtual int32_t dump_count(EFFmpeg_log_level level) const = 0;
  // Writes every line with level and time stamp as UTF-16LE text (no byte-order
  // mark) and cuts the file there; -1 when the file does not open, else the
  // number of lines. The level is not used.
  virtual int32_t write_log(std::string_view file_name, EFFmpeg_log_level level) = 0;
  virtual void register_context(const void* context) = 0;
  // Distinct lines that did not fit under kFFmpegLogSessionCap.
  virtual int64_t dropped_count() const = 0;
  // While muted, the lines sorted into the session are dropped: neither kept
  // nor handed to the manager's clients. Muting one session leaves the lines
  // of every other session (other sources, other threads) as they are.
  virtual bool muted() const = 0;
  virtual void set_muted(bool value) = 0;
};

class IFFmpegLogSessionInternal : public virtual IFFmpegLogSession {
 public:
  virtual void append_record(const void* context, int32_t level, const std::string& log_text,
                             const TAVClassRecords& classes, uint32_t thread_id) = 0;
};
using IFFmpegLogSessionInternalPtr = std::shared_ptr<IFFmpegLogSessionInternal>;

// A session that keeps no lines, only its contexts and threads.
class TFFmpegLogVoidSession : public IFFmpegLogSessionInternal {
 public:
  TFFmpegLogVoidSession(const void* context, uint32_t thread_id);

  std::vector<const void*> context_array() const override;
  std::vector<TFFmpegLogRecord> log_array() const override;
  int32_t min_level() const override;
  std::vector<uint32_t> thread_array() const override;
  int32_t count() const override;
  std::string id() const override;
  void set_id(std::string_view id) override;
  void clear_all() override;
  void clear_logs() override;
  bool contain_context(const void* context) const override;
  bool contain_threadId(uint32_t thread_id) const override;
  void merge(const IFFmpegLogSessionPtr& other) override;
  int32_t dump_log(const ILogGroupRef& group, EFFmpeg_log_level level) override;
  int32_t dump_count(EFFmpeg_log_level level) const override;
  int32_t write_log(std::string_view file_name, EFFmpeg_log_level level) override;
  void register_context(const void* context) override;
  int64_t dropped_count() const override;
  bool muted() const override { return Fmuted.load(); }
  void set_muted(bool value) override { Fmuted.store(value); }
  void append_record(const void* context, int32_t level, const std::string& log_text, const TAVClassRecords& classes,
                     uint32_t thread_id) override;

 protected:
  // Under Fsync.
  void register_unlisted(const void* context, uint32_t thread_id);
  virtual void clear_lines() {}
  virtual void merge_lines(const IFFmpegLogSessionPtr&) {}

  mutable std::mutex Fsync;
  std::vector<const void*> FContextArray;
  std::vector<uint32_t> FThreadIDArray;
  int32_t Fmin_level = 2147483647;
  std::string Fid;
  std::atomic<bool> Fmuted{false};
};

// The session the manager makes: keeps the lines in arrival order, folding
// a line equal to the last one into its repeat count.
class TFFmpegLogSession final : public TFFmpegLogVoidSession {
 public:
  using TFFmpegLogVoidSession::TFFmpegLogVoidSession;

  std::vector<TFFmpegLogRecord> log_array() const override;
  int32_t count() const override;
  int32_t dump_log(const ILogGroupRef& group, EFFmpeg_log_level level) override;
  int32_t dump_count(EFFmpeg_log_level level) const override;
  int32_t write_log(std::string_view file_name, EFFmpeg_log_level level) override;
  int64_t dropped_count() const override;
  void append_record(const void* context, int32_t level, const std::string& log_text, const TAVClassRecords& classes,
                     uint32_t thread_id) override;

 protected:
  void clear_lines() override;
  void merge_lines(const IFFmpegLogSessionPtr& other) override;

 private:
  std::vector<TFFmpegLogRecord> Flogs;
  int64_t Fdropped = 0;
};

// Receives every captured line as it arrives, on the logging thread, with no
// lock of the manager held. A client that raises is removed.
class IFFmpegLogClient : public virtual IInterface {
 public:
  virtual void ffmpeg_log_received(const void* context, int32_t level, const std::string& log_text,
                                   const TAVClassRecords& classes) = 0;
};
using IFFmpegLogClientPtr = std::shared_ptr<IFFmpegLogClient>;

class IFFmpegLogManager : public virtual IInterface {
 public:
  // A folder setting kept for the manager's users.
  virtual std::string base_path() const = 0;
  virtual void set_base_path(std::string_view path) = 0;
  virtual void clear_sessions() = 0;
  // The calling thread's oldest session (a new one when it has none, or
  // always with force_new).
  virtual IFFmpegLogSessionPtr get_session(bool force_new) = 0;
  virtual bool remove_session(const IFFmpegLogSessionPtr& session) = 0;
  // The session a line of that context would go to from the calling thread,
  // without making one.
  virtual bool find_session(const void* context, IFFmpegLogSessionPtr& session) = 0;
  // Installs the capturing callback; false when it was installed already.
  virtual bool start_ffmpeg_logging() = 0;
  // Restores FFmpeg's own callback; false when capture was off.
  virtual bool stop_ffmpeg_logging() = 0;
  virtual bool register_client(const IFFmpegLogClientPtr& client) = 0;
  virtual bool unregister_client(const IFFmpegLogClientPtr& client) = 0;
};
using IFFmpegLogManagerPtr = std::shared_ptr<IFFmpegLogManager>;

class IFFmpegLogManagerInternal : public virtual IFFmpegLogManager {
 public:
  virtual void internal_receive(const void* context, int32_t level, const std::string& log_text,
                                const TAVClassRecords& classes) = 0;
  // Newest session that registered the context, else the newest session of
  // the thread; with or_add a new session when neither exists, else null.
  virtual IFFmpegLogSessionInternalPtr internal_find(const void* context, uint32_t thread_id, bool or_add) = 0;
};

class TFFmpegLogManager final : public IFFmpegLogManagerInternal,
                                public std::enable_shared_from_this<TFFmpegLogManager> {
 public:
  TFFmpegLogManager() = default;
  ~TFFmpegLogManager() override;
  TFFmpegLogManager(const TFFmpegLogManager&) = delete;
  TFFmpegLogManager& operator=(const TFFmpegLogManager&) = delete;

  std::string base_path() const override;
  void set_base_path(std::string_view path) override;
  void clear_sessions() override;
  IFFmpegLogSessionPtr get_session(bool force_new) override;
  bool remove_session(const IFFmpegLogSessionPtr& session) override;
  bool find_session(const void* context, IFFmpegLogSessionPtr& session) override;
  bool start_ffmpeg_logging() override;
  bool stop_ffmpeg_logging() override;
  bool register_client(const IFFmpegLogClientPtr& client) override;
  bool unregister_client(const IFFmpegLogClientPtr& client) override;
  void internal_receive(const void* context, int32_t level, const std::string& log_text,
                        const TAVClassRecords& classes) override;
  IFFmpegLogSessionInternalPtr internal_find(const void* context, uint32_t thread_id, bool or_add) override;

  bool enabled() const;
  void set_enabled(bool value);

 private:
  // Under Fsync.
  IFFmpegLogSessionInternalPtr find_locked(const void* context, uint32_t thread_id, bool or_add);

  mutable std::mutex Fsync;
  std::string Fbase_path;
  bool Fenabled = false;
  std::vector<IFFmpegLogSessionInternalPtr> FSessions;  // oldest first
  TInterfacedList<IFFmpegLogClient> Fclients;
};

// The process-wide manager, made on the first call.
IFFmpegLogManagerPtr ffmpeg_log_manager();

// Start-up: names the calling (main) thread's session "ffmpeg_main_thread" and
// starts the capture. ffmpeg_bring_up calls it at its end.
void start_ffmpeg_main_thread_log();

// The calling thread's id as log records carry it.
uint32_t ffmpeg_log_thread_id();

}  // namespace qel

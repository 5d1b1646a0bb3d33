#include "ffmpeg/ffmpeg_log_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "core/printf_wrap.h"
#include "core/utf_convert.h"
#include "core/utils_highres_time.h"
#include "core/utils_text.h"
#include "ffmpeg/ffmpeg_names.h"
#include "os/iostream_classes.h"
#include "platform/thread_ident.h"

namespace qel {

// ---------------------------------------------------------------------------
// Level names and kinds

std::string ffmpeg_log_level_name(int level) {
  if (level >= AV_LOG_TRACE) return "TRACE";
  if (level >= AV_LOG_DEBUG) return "DEBUG";
  if (level >= AV_LOG_VERBOSE) return "VERBOSE";
  if (level >= AV_LOG_INFO) return "INFO";
  if (level >= AV_LOG_WARNING) return "WARNING";
  if (level >= AV_LOG_ERROR) return "ERROR";
  if (level >= AV_LOG_FATAL) return "FATAL";
  if (level >= AV_LOG_PANIC) return "PANIC";
  return "QUIET";
}

Tlog_kind ffmpeg_log_level_kind(int level) {
  if (level >= AV_LOG_TRACE) return LK_VERYVERBOSE;
  if (level >= AV_LOG_DEBUG) return LK_DEBUG;
  if (level >= AV_LOG_VERBOSE) return LK_VERBOSE;
  if (level >= AV_LOG_INFO) return LK_INFO;
  if (level >= AV_LOG_WARNING) return LK_WARNING;
  if (level >= AV_LOG_ERROR) return LK_ERROR;
  if (level >= AV_LOG_FATAL) return LK_CRITICAL;
  if (level >= AV_LOG_PANIC) return LK_SHOWSTOPPER;
  return LK_DEBUG;
}

bool ffmpeg_log_dump_wanted(int32_t min_level, EFFmpeg_log_level level) {
  switch (level) {
    case FFmpeg_log_level_auto:
    case FFmpeg_log_level_error: return min_level <= AV_LOG_ERROR;
    case FFmpeg_log_level_warning: return min_level <= AV_LOG_WARNING;
    case FFmpeg_log_level_info: return min_level <= AV_LOG_INFO;
    case FFmpeg_log_level_verbose: return min_level <= AV_LOG_VERBOSE;
    case FFmpeg_log_level_any: return true;
    case FFmpeg_log_level_none: return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Records

std::string TFFmpegLogRecord::AsString(std::string_view prefix, bool with_level, bool with_ts) const {
  std::string text(prefix);
  for (const TAVClassRecord& c : AVClassList) {
    text += '[';
    text += class_category_name(static_cast<AVClassCategory>(c.category));
    text += '-';
    text += c.item_name;
    text += ']';
  }
  const std::string message = ansi_trim(log_text);
  if (with_level) {
    char level_text[32];
    std::snprintf(level_text, sizeof level_text, "[%7s]", ffmpeg_log_level_name(level).c_str());
    text.insert(0, level_text);
  }
  text += message;
  if (with_ts) text.insert(0, std::to_string(timestamp) + "-");
  return text;
}

int TFFmpegLogRecordComparer::Compare(const TFFmpegLogRecord& left, const TFFmpegLogRecord& right) const {
  return right.timestamp > left.timestamp ? 1 : (right.timestamp < left.timestamp ? -1 : 0);
}

uint32_t ffmpeg_log_thread_id() { return static_cast<uint32_t>(current_thread_id()); }

// ---------------------------------------------------------------------------
// The void session

TFFmpegLogVoidSession::TFFmpegLogVoidSession(const void* context, uint32_t thread_id) {
  if (context) FContextArray.push_back(context);
  if (thread_id != 0) FThreadIDArray.push_back(thread_id);
  Fid = "FFmpeg Log session thread #" + std::to_string(static_cast<int32_t>(thread_id));
}

std::vector<const void*> TFFmpegLogVoidSession::context_array() const {
  std::lock_guard lock(Fsync);
  return FContextArray;
}

std::vector<TFFmpegLogRecord> TFFmpegLogVoidSession::log_array() const { return {}; }

int32_t TFFmpegLogVoidSession::min_level() const {
  std::lock_guard lock(Fsync);
  return Fmin_level;
}

std::vector<uint32_t> TFFmpegLogVoidSession::thread_array() const {
  std::lock_guard lock(Fsync);
  return FThreadIDArray;
}

int32_t TFFmpegLogVoidSession::count() const { return 0; }

std::string TFFmpegLogVoidSession::id() const {
  std::lock_guard lock(Fsync);
  return Fid;
}

void TFFmpegLogVoidSession::set_id(std::string_view id) {
  std::lock_guard lock(Fsync);
  Fid = std::string(id);
}

void TFFmpegLogVoidSession::clear_all() {
  std::lock_guard lock(Fsync);
  Fmin_level = 2147483647;
  clear_lines();
  FContextArray.clear();
  FThreadIDArray.clear();
}

void TFFmpegLogVoidSession::clear_logs() {
  std::lock_guard lock(Fsync);
  Fmin_level = 2147483647;
  clear_lines();
}

bool TFFmpegLogVoidSession::contain_context(const void* context) const {
  std::lock_guard lock(Fsync);
  return std::find(FContextArray.begin(), FContextArray.end(), context) != FContextArray.end();
}

bool TFFmpegLogVoidSession::contain_threadId(uint32_t thread_id) const {
  std::lock_guard lock(Fsync);
  return std::find(FThreadIDArray.begin(), FThreadIDArray.end(), thread_id) != FThreadIDArray.end();
}

void TFFmpegLogVoidSession::register_unlisted(const void* context, uint32_t thread_id) {
  if (context && std::find(FContextArray.begin(), FContextArray.end(), context) == FContextArray.end())
    FContextArray.push_back(context);
  if (thread_id != 0 && std::find(FThreadIDArray.begin(), FThreadIDArray.end(), thread_id) == FThreadIDArray.end())
    FThreadIDArray.push_back(thread_id);
}

void TFFmpegLogVoidSession::merge(const IFFmpegLogSessionPtr& other) {
  if (!other || other.get() == static_cast<IFFmpegLogSession*>(this)) return;
  // The other session's state is copied under its own lock first, so two
  // sessions merging into each other never hold both locks.
  const std::vector<const void*> contexts = other->context_array();
  const std::vector<uint32_t> threads = other->thread_array();
  std::lock_guard lock(Fsync);
  for (const void* c : contexts) register_unlisted(c, 0);
  for (uint32_t t : threads) register_unlisted(nullptr, t);
  merge_lines(other);
}

int32_t TFFmpegLogVoidSession::dump_log(const ILogGroupRef&, EFFmpeg_log_level) { return 0; }
int32_t TFFmpegLogVoidSession::dump_count(EFFmpeg_log_level) const { return 0; }
int32_t TFFmpegLogVoidSession::write_log(std::string_view, EFFmpeg_log_level) { return 0; }

void TFFmpegLogVoidSession::register_context(const void* context) {
  std::lock_guard lock(Fsync);
  FContextArray.push_back(context);
}

int64_t TFFmpegLogVoidSession::dropped_count() const { return 0; }

void TFFmpegLogVoidSession::append_record(const void* context, int32_t, const std::string&, const TAVClassRecords&,
                                          uint32_t thread_id) {
  std::lock_guard lock(Fsync);
  register_unlisted(context, thread_id);
}

// ---------------------------------------------------------------------------
// The session with lines

std::vector<TFFmpegLogRecord> TFFmpegLogSession::log_array() const {
  std::lock_guard lock(Fsync);
  return Flogs;
}

int32_t TFFmpegLogSession::count() const {
  std::lock_guard lock(Fsync);
  return static_cast<int32_t>(Flogs.size());
}

int64_t TFFmpegLogSession::dropped_count() const {
  std::lock_guard lock(Fsync);
  return Fdropped;
}

void TFFmpegLogSession::clear_lines() {
  Flogs.clear();
  Fdropped = 0;
}

void TFFmpegLogSession::append_record(const void* context, int32_t level, const std::string& log_text,
                                      const TAVClassRecords& classes, uint32_t thread_id) {
  std::lock_guard lock(Fsync);
  register_unlisted(context, thread_id);
  if (!Flogs.empty() && Flogs.back().log_text == log_text) {
    ++Flogs.back().repeat_count;
    return;
  }
  // A dropped line still counts for the session's severity, so a session
  // full of warnings that ends in an error is still dumped as one with errors.
  Fmin_level = std::min(Fmin_level, level);
  if (Flogs.size() >= kFFmpegLogSessionCap) {
    ++Fdropped;
    return;
  }
  TFFmpegLogRecord r;
  r.timestamp = THRTimeStamp::GetTimeStamp().Ticks;
  r.threadid = thread_id;
  r.context = context;
  r.level = level;
  r.repeat_count = 0;
  r.log_text = log_text;
  r.AVClassList = classes;
  Flogs.push_back(std::move(r));
}

void TFFmpegLogSession::merge_lines(const IFFmpegLogSessionPtr& other) {
  std::vector<TFFmpegLogRecord> theirs = other->log_array();
  for (TFFmpegLogRecord& r : theirs) {
    if (Flogs.size() >= kFFmpegLogSessionCap) {
      ++Fdropped;
      continue;
    }
    Flogs.push_back(std::move(r));
  }
  Fdropped += other->dropped_count();
  std::stable_sort(Flogs.begin(), Flogs.end(), [](const TFFmpegLogRecord& a, const TFFmpegLogRecord& b) {
    return TFFmpegLogRecordComparer().Compare(a, b) < 0;
  });
}

int32_t TFFmpegLogSession::dump_count(EFFmpeg_log_level level) const {
  std::lock_guard lock(Fsync);
  return ffmpeg_log_dump_wanted(Fmin_level, level) ? static_cast<int32_t>(Flogs.size()) : 0;
}

int32_t TFFmpegLogSession::dump_log(const ILogGroupRef& group, EFFmpeg_log_level level) {
  if (!group) return -1;
  // The lines are copied under the session's lock and handed to the group
  // after it is released: FFmpeg threads logging into this session wait on
  // that lock, and a log group may be slow.
  std::vector<TFFmpegLogRecord> lines;
  bool wanted = false;
  {
    std::lock_guard lock(Fsync);
    wanted = ffmpeg_log_dump_wanted(Fmin_level, level);
    if (!wanted) return static_cast<int32_t>(Flogs.size());
    lines = Flogs;
  }
  for (const TFFmpegLogRecord& r : lines)
    group->AddLogDefered(ffmpeg_log_level_kind(r.level), r.AsString("[FFmpeg]", false, false), r.timestamp, r.threadid,
                         static_cast<uint32_t>(r.repeat_count), 0, nullptr, {});
  return static_cast<int32_t>(lines.size());
}

int32_t TFFmpegLogSession::write_log(std::string_view file_name, EFFmpeg_log_level) {
  std::unique_ptr<TQelFileStream> stream;
  if (!open_rw_file_stream(file_name, stream, 1, true)) return -1;
  const std::vector<TFFmpegLogRecord> lines = log_array();
  try {
    for (const TFFmpegLogRecord& r : lines) {
      const std::string bytes = utf8_to_utf16le(r.AsString("", true, true) + "\n");
      stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    if (!stream->SetSize(stream->GetPosition())) return -1;
  } catch (const EStreamError&) {
    return -1;
  }
  return static_cast<int32_t>(lines.size());
}

// ---------------------------------------------------------------------------
// The callback

namespace {

// The manager whose callback is installed; the callback takes a strong
// reference for the time of one line.
std::mutex g_active_lock;
std::weak_ptr<TFFmpegLogManager> g_active;

TAVClassRecord class_record(const AVClass* avc, void* context) {
  TAVClassRecord r;
  r.class_name = avc->class_name ? avc->class_name : "";
  const char* item = avc->item_name ? avc->item_name(context) : av_default_item_name(context);
  r.item_name = item ? item : "";
  r.option = avc->option;
  r.version = avc->version;
  r.category = avc->get_category ? avc->get_category(context) : avc->category;
  return r;
}

void capture_callback(void* avcl, int level, const char* fmt, va_list vl) {
  // Debug and trace lines are many and of no use in a log: never formatted.
  if (level >= AV_LOG_DEBUG) return;
  std::shared_ptr<TFFmpegLogManager> manager;
  {
    std::lock_guard lock(g_active_lock);
    manager = g_active.lock();
  }
  if (!manager) return;
  try {
    // FFmpeg's av_vlog has already added a context's level offset to level.
    TAVClassRecords classes;
    const AVClass* avc = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
    if (avc) {
      classes.push_back(class_record(avc, avcl));
      void* current = avcl;
      const AVClass* current_class = avc;
      for (int i = 0; i < 3 && current_class->parent_log_context_offset != 0; ++i) {
        void* parent = *reinterpret_cast<void**>(static_cast<uint8_t*>(current) +
                                                 current_class->parent_log_context_offset);
        if (!parent) break;
        const AVClass* parent_class = *static_cast<const AVClass* const*>(parent);
        if (!parent_class || parent_class == current_class) break;
        classes.push_back(class_record(parent_class, parent));
        current = parent;
        current_class = parent_class;
      }
    }
    va_list copy;
    va_copy(copy, vl);
    const std::string text = c_vsprintf(fmt, copy);
    va_end(copy);
    manager->internal_receive(avcl, level, text, classes);
  } catch (...) {
    // Nothing may unwind into FFmpeg's C code; a line that cannot be stored is lost.
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The manager

TFFmpegLogManager::~TFFmpegLogManager() {
  FSessions.clear();
  Fclients.clear();
  std::lock_guard lock(g_active_lock);
  if (Fenabled && g_active.expired()) {
    av_log_set_callback(av_log_default_callback);
    Fenabled = false;
  }
}

std::string TFFmpegLogManager::base_path() const {
  std::lock_guard lock(Fsync);
  return Fbase_path;
}

void TFFmpegLogManager::set_base_path(std::string_view path) {
  std::lock_guard lock(Fsync);
  Fbase_path = std::string(path);
}

void TFFmpegLogManager::clear_sessions() {
  std::vector<IFFmpegLogSessionInternalPtr> gone;
  std::lock_guard lock(Fsync);
  gone.swap(FSessions);
}

IFFmpegLogSessionPtr TFFmpegLogManager::get_session(bool force_new) {
  const uint32_t tid = ffmpeg_log_thread_id();
  std::lock_guard lock(Fsync);
  if (!force_new)
    for (const IFFmpegLogSessionInternalPtr& s : FSessions)
      if (s->contain_threadId(tid)) return s;
  FSessions.push_back(std::make_shared<TFFmpegLogSession>(nullptr, tid));
  return FSessions.back();
}

bool TFFmpegLogManager::remove_session(const IFFmpegLogSessionPtr& session) {
  IFFmpegLogSessionInternalPtr gone;
  std::lock_guard lock(Fsync);
  for (size_t i = FSessions.size(); i-- > 0;) {
    if (static_cast<IFFmpegLogSession*>(FSessions[i].get()) != session.get()) continue;
    gone = FSessions[i];
    FSessions.erase(FSessions.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool TFFmpegLogManager::find_session(const void* context, IFFmpegLogSessionPtr& session) {
  session = internal_find(context, ffmpeg_log_thread_id(), false);
  return session != nullptr;
}

bool TFFmpegLogManager::start_ffmpeg_logging() {
  std::lock_guard lock(Fsync);
  if (Fenabled) return false;
  {
    std::lock_guard active(g_active_lock);
    g_active = weak_from_this();
  }
  av_log_set_callback(capture_callback);
  Fenabled = true;
  return true;
}

bool TFFmpegLogManager::stop_ffmpeg_logging() {
  std::lock_guard lock(Fsync);
  if (!Fenabled) return false;
  {
    // Another manager may have taken the callback over since (tests make
    // their own); its capture stays.
    std::lock_guard active(g_active_lock);
    const std::weak_ptr<TFFmpegLogManager> self = weak_from_this();
    if (!g_active.owner_before(self) && !self.owner_before(g_active)) {
      av_log_set_callback(av_log_default_callback);
      g_active.reset();
    }
  }
  Fenabled = false;
  return true;
}

bool TFFmpegLogManager::enabled() const {
  std::lock_guard lock(Fsync);
  return Fenabled;
}

void TFFmpegLogManager::set_enabled(bool value) {
  if (value)
    start_ffmpeg_logging();
  else
    stop_ffmpeg_logging();
}

bool TFFmpegLogManager::register_client(const IFFmpegLogClientPtr& client) {
  return Fclients.register_interface(client);
}

bool TFFmpegLogManager::unregister_client(const IFFmpegLogClientPtr& client) {
  return Fclients.unregister_interface(client);
}

IFFmpegLogSessionInternalPtr TFFmpegLogManager::find_locked(const void* context, uint32_t thread_id, bool or_add) {
  // The session that owns the context wins over the thread's own session, so
  // a decoder thread's lines about a conversion's context go to that conversion.
  if (context)
    for (size_t i = FSessions.size(); i-- > 0;)
      if (FSessions[i]->contain_context(context)) return FSessions[i];
  for (size_t i = FSessions.size(); i-- > 0;)
    if (FSessions[i]->contain_threadId(thread_id)) return FSessions[i];
  if (!or_add) return nullptr;
  FSessions.push_back(std::make_shared<TFFmpegLogSession>(context, thread_id));
  return FSessions.back();
}

IFFmpegLogSessionInternalPtr TFFmpegLogManager::internal_find(const void* context, uint32_t thread_id, bool or_add) {
  std::lock_guard lock(Fsync);
  return find_locked(context, thread_id, or_add);
}

void TFFmpegLogManager::internal_receive(const void* context, int32_t level, const std::string& log_text,
                                         const TAVClassRecords& classes) {
  const uint32_t tid = ffmpeg_log_thread_id();
  {
    std::lock_guard lock(Fsync);
    const IFFmpegLogSessionInternalPtr session = find_locked(context, tid, true);
    if (session->muted()) return;
    session->append_record(context, level, log_text, classes, tid);
  }
  // Clients are called with no lock held: a client that waits (for the main
  // thread, say) holds up only the thread whose line it handles, never the
  // other threads' FFmpeg code.
  std::vector<IFFmpegLogClientPtr> clients;
  if (!Fclients.have_list(clients)) return;
  for (const IFFmpegLogClientPtr& client : clients) {
    try {
      client->ffmpeg_log_received(context, level, log_text, classes);
    } catch (const std::exception& e) {
      Fclients.unregister_interface(client);
      log_add(LK_ERROR, std::string("FFmpeg log client removed after an error: ") + e.what());
    } catch (...) {
      Fclients.unregister_interface(client);
      log_add(LK_ERROR, "FFmpeg log client removed after an error");
    }
  }
}

// ---------------------------------------------------------------------------
// The process-wide manager

namespace {

struct TManagerHolder {
  std::mutex lock;
  std::shared_ptr<TFFmpegLogManager> manager;

  ~TManagerHolder() {
    std::lock_guard guard(lock);
    if (!manager) return;
    manager->stop_ffmpeg_logging();
    manager->clear_sessions();
    manager.reset();
  }
};

TManagerHolder& manager_holder() {
  static TManagerHolder holder;
  return holder;
}

}  // namespace

IFFmpegLogManagerPtr ffmpeg_log_manager() {
  TManagerHolder& h = manager_holder();
  std::lock_guard guard(h.lock);
  if (!h.manager) h.manager = std::make_shared<TFFmpegLogManager>();
  return h.manager;
}

void start_ffmpeg_main_thread_log() {
  IFFmpegLogManagerPtr manager = ffmpeg_log_manager();
  manager->get_session(false)->set_id("ffmpeg_main_thread");
  manager->start_ffmpeg_logging();
}

}  // namespace qel

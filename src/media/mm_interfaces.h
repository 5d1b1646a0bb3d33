// The interfaces of the media source model that its parts reach each other
// through. IMMSingleton is one media file opened through FFmpeg, with the
// notifiers of its section parse; IMMGroup is a play block of files, IMMCluster
// a playable source made of play blocks, IAbandon the hook that makes its work
// give up. IMultimediaStream is one logical stream of a source across all its
// files; IMultimediaStreamList holds the logical streams of one source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core_interfaces.h"
#include "ffmpeg/FFmpeg_avpacket_utils.h"
#include "ffmpeg/ffmpeg_log_manager.h"
#include "ffmpeg/ffmpeg_streams.h"
#include "filters/vfilter_loop.h"
#include "log/log_interfaces.h"

namespace qel {

class TMonotonizer;
class Tavstream_container;
struct TPreviewParam;
struct TQelPictureBase;
class TStringList;
class TTypeSettingList;
class TTypeSettingEntry;
class TGpImageFilter;
class TGpAudioFilter;
class IMultimediaStreamList;
using IMultimediaStreamListPtr = std::shared_ptr<IMultimediaStreamList>;

class IMMSingleton;
using IMMSingletonPtr = std::shared_ptr<IMMSingleton>;
class IMultimediaStream;
using IMultimediaStreamPtr = std::shared_ptr<IMultimediaStream>;
class IFFmpegDecDict;
using IFFmpegDecDictPtr = std::shared_ptr<IFFmpegDecDict>;
class Iprotocol_manager;
using Iprotocol_managerPtr = std::shared_ptr<Iprotocol_manager>;
class TMonotonicSlice;
class TQelSectionCollection;

// Called with each container of a walk over streams.
using TAvstreamContainerProc = std::function<void(Tavstream_container& container)>;

class IMMGroup;
using IMMGroupPtr = std::shared_ptr<IMMGroup>;

// Walks the files of a play block; holds the block's lock while it lives.
class IMMSingletonEnumerator {
 public:
  virtual ~IMMSingletonEnumerator() = default;
  virtual IMMSingletonPtr GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};
using IMMSingletonEnumeratorPtr = std::shared_ptr<IMMSingletonEnumerator>;

// A play block of a source: the files played together at one place, read
// side by side; the next block starts where this one ends.
class IMMGroup {
 public:
  virtual ~IMMGroup() = default;
  // Seconds.
  virtual double duration() = 0;
  // Seconds: where the block starts on its source's time line.
  virtual double time_ofs() = 0;
  // The block's index in its source; -1 when it has none.
  virtual int32_t play_position_X() = 0;
  // The block that follows; null for the last one.
  virtual IMMGroupPtr next() = 0;
  virtual IMMSingletonEnumeratorPtr GetEnumerator() = 0;
  // Opens every file that is not open with the stream list; true when the
  // block's last file is open afterwards.
  virtual bool open(const IMultimediaStreamListPtr& streams, bool call_decoders) = 0;
  // Closes every file; true when any close answered true.
  virtual bool close(bool clear_streams) = 0;
};

// Walks the play blocks of a source; holds the source's play queue while it
// lives (and walks nothing when the queue stayed busy).
class IMMGroupEnumerator {
 public:
  virtual ~IMMGroupEnumerator() = default;
  virtual IMMGroupPtr GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};
using IMMGroupEnumeratorPtr = std::shared_ptr<IMMGroupEnumerator>;

// Told what a full section parse of a file finds (a progress display may
// offer it: not an IInterface of its own, so a display that is one already
// stays unambiguous). Called on the parsing thread.
class ISectionParseNotify {
 public:
  virtual ~ISectionParseNotify() = default;
  // After each packet: its logical stream, the monotonizer's current slice,
  // the file's packet time and duration (seconds), the input's byte position
  // and byte total. Setting stop ends the parse.
  virtual void parse_packet(const IMMSingletonPtr& file, const IMultimediaStreamPtr& stream, TMonotonicSlice* slice,
                            double packet_ts, double duration, int64_t position, int64_t total, bool& stop) = 0;
  // A slice became ready for the first time.
  virtual void parse_new_section(const IMMSingletonPtr& file, TMonotonizer& monotonizer, TMonotonicSlice& slice) = 0;
  // The parse is over; completed (whether every slice is complete) may be changed.
  virtual void parse_end(const IMMSingletonPtr& file, TMonotonizer& monotonizer, bool& completed) = 0;
};
using ISectionParseNotifyPtr = std::shared_ptr<ISectionParseNotify>;

// Given every packet of a section parse as read, before any repair.
class IRawPacketReadNotify {
 public:
  virtual ~IRawPacketReadNotify() = default;
  virtual void raw_packet(const IMMSingletonPtr& file, const AVPacket* packet, const AVStream* stream) = 0;
};
using IRawPacketReadNotifyPtr = std::shared_ptr<IRawPacketReadNotify>;

// One media file of a source opened through FFmpeg: its streams placed in
// the logical streams of the source's stream list, its packets handed out
// with repaired time stamps. Used by one thread at a time. Times are seconds.
class IMMSingleton {
 public:
  virtual ~IMMSingleton() = default;

  // --- reads
  // The input format chosen for the file; null while none is.
  virtual const AVInputFormat* AVcontainer() const = 0;
  // The opened input; null while the file is closed.
  virtual AVFormatContext* AVcontext() const = 0;
  // name=value lines; line i sets a field of the i-th AVStream at opening.
  virtual TStringList* AVstream_override() const = 0;
  // The file's source URI.
  virtual std::string control() const = 0;
  // The user's duration when set, else the monotonizer's.
  virtual double duration() const = 0;
  // The input ended and no stored packet is left.
  virtual bool eof_reached() const = 0;
  virtual bool decoders_flushed() const = 0;
  // The monotonizer's start.
  virtual double first_ts() const = 0;
  // The source's cache key; empty when none can be made.
  virtual std::string Hash() = 0;
  // The last FFmpeg result of opening or reading (0 or an AVERROR code).
  virtual int32_t last_error() const = 0;
  // The file's time-stamp monotonizer; null while it has none.
  virtual const TMonotonizer* monotonizer() const = 0;
  // The file's own offset on its source's time line, in seconds.
  virtual double offset_ts() const = 0;
  virtual bool opened() const = 0;
  // Open options: name=value lines (with their objects).
  virtual TStringList* options() const = 0;
  // The time of the last packet handed out, or of the last seek target.
  virtual double packet_ts() const = 0;
  // The file's place in its source: play block (X) and place inside it (Y).
  virtual int32_t play_position_Y() const = 0;
  virtual int32_t play_position_X() const = 0;
  // The input protocol of the URI; null when none takes it.
  virtual Iprotocol_managerPtr protocol() const = 0;
  // The stream list of the file's source; null while it has none.
  virtual IMultimediaStreamListPtr streams() const = 0;
  virtual IFFmpegLogSessionPtr log_session() const = 0;
  virtual double playback_rate() const = 0;
  // Whether the open input has a stream of the kind.
  virtual bool has_audio() const = 0;
  virtual bool has_subtitle() const = 0;
  virtual bool has_video() const = 0;
  // Whether long work may show a progress window.
  virtual bool allow_progress() const = 0;

  // --- writes
  virtual void set_AVstream_override(const TStringList* value) = 0;
  virtual void set_control(std::string_view value) = 0;
  virtual void set_offset_ts(double value) = 0;
  // Copies the lines and their objects; null empties the list.
  virtual void set_options(const TStringList* value) = 0;
  // Ignored while the file is open.
  virtual void set_play_position_X(int32_t value) = 0;
  virtual void set_play_position_Y(int32_t value) = 0;
  // An open file's streams move from the old list to the new one.
  virtual void set_streams(const IMultimediaStreamListPtr& value) = 0;
  virtual void set_decoders_flushed(bool value) = 0;
  virtual void set_OwnerGroup(const IMMGroupPtr& value) = 0;
  virtual void set_playback_rate(double value) = 0;
  // A new session takes over the lines of the one it replaces.
  virtual void set_log_session(const IFFmpegLogSessionPtr& value) = 0;
  // The hardware decoder dictionary the file's streams ask for a decoder;
  // none: they decode in software.
  virtual IFFmpegDecDictPtr dec_dict() const = 0;
  virtual void set_dec_dict(const IFFmpegDecDictPtr& value) = 0;
  virtual void set_allow_progress(bool value) = 0;

  // --- operations
  // A field of one AVStream of the open input; the key is the stream index,
  // ".", and the field path ("0.codecpar.width"). False when closed or when
  // the key names no field.
  virtual bool avstream_readfield(std::string_view key, std::string& value) = 0;
  virtual bool avstream_writefield(std::string_view key, std::string_view value) = 0;
  // An entry of the open input's metadata (an entry without value gives "").
  virtual bool read_meta(std::string_view key, std::string& value) = 0;
  virtual IMMGroupPtr OwnerGroup() const = 0;
  // A copy of a chapter of the input; all zero for an index outside them.
  virtual AVChapter getav_chapter(int32_t index) const = 0;
  virtual int32_t av_chapter_count() const = 0;
  // The time-stamp sections cache; an empty name is the file's own cache.
  virtual bool load_qelmsl(std::string_view file_name) = 0;
  virtual bool save_qelmsl(std::string_view file_name) = 0;
  // The protocol's demuxer, else the format found by probing the first
  // probe_size bytes; null when none.
  virtual const AVInputFormat* find_input_format(int32_t probe_size) = 0;
  virtual bool open(bool call_decoders) = 0;
  virtual bool close(bool clear_streams) = 0;
  // The next packet (the caller frees it) with its AVStream and logical
  // stream; false at the end or after repeated errors. time_ofs is added to
  // the packet's time; raw_packet, when given, receives a reference to the
  // packet as read; skip_packet_data lets the monotonizer keep a packet
  // without its data.
  virtual bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical, double time_ofs,
                           AVPacket* raw_packet, bool skip_packet_data) = 0;
  virtual bool seek(double position, double time_ofs) = 0;
  // proc with a temporary container of each AVStream of the kind (-1: all);
  // answers the number of calls.
  virtual int32_t enum_avstream(const TAvstreamContainerProc& proc, int32_t codec_type) = 0;
  virtual TAvStreamEnumerator getEnumerator() const = 0;
  // Reads the whole file once so the monotonizer learns its sections.
  virtual bool parse_sections(const ISectionParseNotifyPtr& notify, const IRawPacketReadNotifyPtr& raw_notify) = 0;
  // Parses the file when its duration cannot be trusted; false when the
  // parse was cancelled or failed.
  virtual bool StartParse() = 0;
  // Detaches the file's containers from the logical streams.
  virtual void Clear() = 0;
  // Drops the stream list.
  virtual void unref_streams() = 0;
  virtual void LogDetails(const ILogGroupRef& group, std::string_view title) = 0;
  // Containers of the list (every file's) that are not discarded.
  virtual int32_t enabled_streams_count() = 0;
  // A picture of the file at the position (negative: chosen automatically).
  virtual bool getThumbAt(TQelPictureBase& thumb, double position, bool save_in_cache) = 0;
  // The next decoded video picture. timestamp and key_only are not used.
  virtual EDecoderStatus GetNextVideoFrame(TQelPictureBase& thumb, double timestamp, bool key_only) = 0;
};

// The hook through which another thread makes a long opening or decoding give
// up: whoever does the work polls is_abandoned. The request stays set until it
// is reset.
class IAbandon {
 public:
  virtual ~IAbandon() = default;
  virtual bool do_abandon() = 0;     // sets the request; true
  virtual bool reset_abandon() = 0;  // clears it; false
  virtual bool is_abandoned() = 0;
};
using IAbandonPtr = std::shared_ptr<IAbandon>;

class IMMCluster;
using IMMClusterPtr = std::shared_ptr<IMMCluster>;

// A file's place in its source: play block (X) and place inside it (Y).
struct TPlayPosition {
  int32_t X = 0;
  int32_t Y = 0;
};

// Told of a block added to a source.
using TOnNewGroupAdded = std::function<void(IMMCluster& sender, const IMMGroupPtr& group)>;
// Chooses the block that follows the current one (next holds the following
// block of the queue on entry); null ends the source.
using TOnGroupNext = std::function<void(IMMGroupPtr& next)>;
// Called while audio levels are measured: the decoded audio's time stamp
// (seconds), its level (dBFS), the stream, and a flag that stops the
// measuring when set.
using TOnAudioLevelEvent =
    std::function<void(double timestamp, double level_db, const IMultimediaStreamPtr& stream, bool& cancel)>;

// A playable source: play blocks of files read as one stream of packets and
// frames. One thread at a time reads and decodes it; any thread may abandon
// it through its hook. Times are seconds on the source's (kept) time line.
class IMMCluster {
 public:
  virtual ~IMMCluster() = default;

  // --- reads
  // The display aspect of the first usable video stream; 0 when none.
  virtual double aspect_ratio() = 0;
  // The time of the last video or audio packet read, or of the last seek.
  virtual double demux_ts() const = 0;
  // The forced duration when set, else the computed one.
  virtual double duration() = 0;
  // The frame rate of the first usable video stream; 0 when none.
  virtual double frame_rate() = 0;
  // The cache key of the source, 32 upper-case hexadecimal digits.
  virtual std::string Hash() = 0;
  // Open options (name=value lines) handed to files added by URI.
  virtual TStringList* options() const = 0;
  // The index of the current block; -1 without one.
  virtual int32_t play_position_X() = 0;
  // The kept and cut sections of the source.
  virtual TQelSectionCollection* sections() const = 0;
  virtual EDecoderStatus state() const = 0;
  virtual IMultimediaStreamListPtr streams() const = 0;
  // Whether the duration cannot be trusted.
  virtual bool unsafe_duration() = 0;
  // The largest video time less the largest audio time of the streams
  // without a pending seek; 0 unless both are known.
  virtual double video_audio_gap() = 0;
  virtual TOnNewGroupAdded OnNewGroupAdded() const = 0;
  virtual TOnGroupNext OnGroupNext() const = 0;
  virtual double forced_duration() const = 0;
  virtual double computed_duration() = 0;
  // The number of play blocks; 0 when the queue stayed busy.
  virtual int32_t group_count() = 0;
  virtual IFFmpegLogSessionPtr log_session() const = 0;
  // Whether opening may show a progress.
  virtual bool allow_progress() const = 0;

  // --- writes
  // Copies the lines and their objects; null empties the list.
  virtual void set_options(const TStringList* value) = 0;
  // Copies the sections.
  virtual void set_sections(const TQelSectionCollection* value) = 0;
  virtual void set_streams(const IMultimediaStreamListPtr& value) = 0;
  virtual void set_OnNewGroupAdded(TOnNewGroupAdded value) = 0;
  virtual void set_OnGroupNext(TOnGroupNext value) = 0;
  // 0: the computed duration counts.
  virtual void set_forced_duration(double value) = 0;
  // The new session takes over the old one and goes to every file.
  virtual void set_log_session(const IFFmpegLogSessionPtr& value) = 0;
  virtual void set_allow_progress(bool value) = 0;

  // --- operations
  virtual IMMGroupEnumeratorPtr GetEnumerator() = 0;
  virtual IFFmpegDecDictPtr dec_dict() const = 0;
  virtual void set_dec_dict(const IFFmpegDecDictPtr& value) = 0;
  // Adds a file to block X (a new block when X names none) and answers its
  // place in the block; -1 when refused. time: where an open source reads
  // the new file from (NaN: where the source is).
  virtual int32_t Add_file(const IMMSingletonPtr& file, TPlayPosition position, double time) = 0;
  virtual int32_t Add_file(const IMMSingletonPtr& file, int32_t position, double time) = 0;
  // Adds the file a source URI names at a play position; negative when the
  // file was refused.
  virtual int32_t AddFileFromUri(const std::string& uri, int32_t position, double time) = 0;
  // The same, handing the new file out.
  virtual int32_t AddFileFromUriEx(const std::string& uri, int32_t position, IMMSingletonPtr& file,
                                   double time) = 0;
  virtual int32_t Remove_file(const IMMSingletonPtr& file) = 0;
  virtual int32_t Remove_file(int32_t x, int32_t y) = 0;
  // Forgets every block, file and section.
  virtual void Clear() = 0;
  virtual EDecoderStatus seek(double position) = 0;
  // Queues a stored packet to be read again; false when the source refuses it.
  virtual bool insert_packet(const IStored_AVpacketPtr& packet) = 0;
  // Reads and decodes until a stream holds a new result (DECSTAT_DATA, that
  // stream given) or the source ends or fails.
  virtual EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) = 0;
  // Makes copy (a new cluster when null) hold the same blocks, files and
  // settings; false when it could not.
  virtual bool clone(IMMClusterPtr& copy) = 0;
  // Empties every stream's packet cache and the queue of packets to re-read.
  virtual void clear_caches() = 0;
  virtual bool open(bool quick_parse) = 0;
  // False when the play queue stayed busy: the source then stays open.
  // Raises when the source's reader does not let go within about 5 s.
  virtual bool close(bool clear_streams) = 0;
  // The number of logical streams whose decoders opened.
  virtual int32_t open_decoders() = 0;
  virtual int32_t close_decoders() = 0;
  // The first file of the first block; null when there is none.
  virtual IMMSingletonPtr first_MM_Singleton() = 0;
  // The next packet (the caller frees it) with its AVStream and logical stream.
  virtual bool read_packet(AVPacket*& packet, AVStream*& stream, IMultimediaStreamPtr& logical) = 0;
  // Objects users keep with the source, one per class (not owned).
  virtual void store_instance(std::type_index cls, void* object) = 0;
  virtual bool retrieve_instance(std::type_index cls, void*& object) = 0;
  virtual void remove_instance(std::type_index cls) = 0;
  // Atomic; the new value.
  virtual int32_t inc_outstanding() = 0;
  virtual int32_t dec_outstanding() = 0;
  // The hook polled while opening and decoding; null removes it.
  virtual void set_abandoner(const IAbandonPtr& hook) = 0;
  virtual void LogDetails(const ILogGroupRef& group) = 0;
  // Whether audio levels must be measured before the target stream (all
  // audio streams when null) can be normalised; switches the measuring on.
  virtual bool need_audio_level_check(const IMultimediaStreamPtr& target, bool ignore_raw_copy) = 0;
  // Measures the audio peaks when needed and sets each stream's gain so its
  // peak reaches max_peak_db; duration limits the measuring (0: all).
  virtual bool normalize_audio(double max_peak_db, const IMultimediaStreamPtr& target,
                               const TOnAudioLevelEvent& on_level, double duration) = 0;
  // The most detailed frame found from position (seconds) on, deep-copied
  // into picture with the demux time as its timestamp; false when none was
  // found or the search was abandoned.
  virtual bool getThumbAt(TQelPictureBase& picture, double position, double epsilon) = 0;
  // The next picture of the video stream; key_only skips frames of packets
  // that are not key frames.
  virtual EDecoderStatus GetNextVideoFrame(TQelPictureBase& picture, double& timestamp, bool key_only) = 0;
};

// The time a source spent, in seconds.
class IMMClusterTimings {
 public:
  virtual ~IMMClusterTimings() = default;
  virtual double decode_time() const = 0;
  virtual double filter_time() = 0;
  virtual double read_time() const = 0;
  virtual double av_read_frame_time() const = 0;
  virtual double decoder_time() = 0;
  // "Read: .., Decode: .., decoder: .., filter: .." with each share of read
  // plus decode; "unknown" before anything was read or decoded.
  virtual std::string timing_report() = 0;
};

// Where an AVStream of a newly opened file stands against a logical stream.
enum class EMMStreamResult : uint8_t {
  mmstream_notfound,     // not this stream's (it may belong elsewhere)
  mmstream_notmatching,  // refused: discarded, or a stored container that does not take it
  mmstream_embedded,     // already this stream's, or a stored container re-bound to it
  mmstream_created,
  mmstream_attached,
};

// Two logical streams of one kind compared, from the asked stream's side:
// mmscrBetter means the asked stream is the better one.
enum class EMMStreamCompareResult : uint8_t {
  mmscrUnknown,
  mmscrDifferentType,
  mmscrWorst,
  mmscrEqual,
  mmscrBetter,
};

// Operation codes sent to stream notifiers.
enum EMMStreamOperation : int32_t {
  mmso_registered = 0,        // value: the stream's index; flag true
  mmso_selected = 3,          // value: index; flag: the selection, which the notifier may change
  mmso_revoked = 4,           // value: index; flag false
  mmso_current_changed = 5,   // value: the new current AVStream
  mmso_cache_query = 7,       // flag: the proposed caching decision
  mmso_decode_query = 8,      // flag: the proposed decoding decision
  mmso_decode_result = 9,     // value: the EDecoderStatus; flag: the decoding decision
};

// Told of a logical stream's operations; answers by changing the flag.
class IMMStreamOperationNotify {
 public:
  virtual ~IMMStreamOperationNotify() = default;
  virtual void stream_operation(IMultimediaStream& stream, int32_t code, int64_t value, bool* flag) = 0;
};
using IMMStreamOperationNotifyPtr = std::shared_ptr<IMMStreamOperationNotify>;

// The time spent decoding and turning decoded frames into the preview record.
class IMultimediaStreamTimings {
 public:
  virtual ~IMultimediaStreamTimings() = default;
  virtual double decoder_time() const = 0;  // seconds
  virtual double filter_time() const = 0;   // seconds
};

// Which streams a list selects by itself.
enum class EAutoSelectMode : uint8_t {
  AUTOSELECT_NONE,
  AUTOSELECT_ALL,
  AUTOSELECT_PLAYBACK,
  AUTOSELECT_PLAYBACK_NOSTT,   // subtitles deselected
  AUTOSELECT_PLAYBACK_AUDIO,   // video deselected
};

// Walks the logical streams of a list as they were when it was made.
class IMultimediaStreamEnumerator {
 public:
  virtual ~IMultimediaStreamEnumerator() = default;
  virtual IMultimediaStreamPtr GetCurrent() = 0;
  virtual bool MoveNext() = 0;
};
using IMultimediaStreamEnumeratorPtr = std::shared_ptr<IMultimediaStreamEnumerator>;

// The logical streams of one source. Every AVStream of a newly opened file is
// placed by find into an existing logical stream or a new one; the list also
// answers by kind, carries the selection policy, hands its notifiers to every
// stream it holds and writes the stream overview into a log group. Kinds are
// AVMediaType values; -1 stands for every kind where a kind is an int32_t.
class IMultimediaStreamList {
 public:
  virtual ~IMultimediaStreamList() = default;
  // Raises EListError outside the list.
  virtual IMultimediaStreamPtr Getstream_by_index(int32_t index) = 0;
  // The first stream that contains the AVStream; null when none.
  virtual IMultimediaStreamPtr Getstream_by_avstream(const AVStream* stream) = 0;
  // The first selected stream of the kind; null when none.
  virtual IMultimediaStreamPtr GetSelected(AVMediaType kind) = 0;
  // Selects the stream; without one, deselects every stream of the kind.
  virtual void SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) = 0;
  virtual int32_t GetCount_linked(AVMediaType kind) = 0;
  virtual EAutoSelectMode autoselect_mode() const = 0;
  virtual void set_autoselect_mode(EAutoSelectMode mode) = 0;
  virtual int32_t GetCount() const = 0;
  // The number of owners of the list.
  virtual int32_t RefCount() const = 0;
  virtual IMultimediaStreamEnumeratorPtr GetEnumerator() = 0;
  // Whether find may make new streams.
  virtual bool auto_add() const = 0;
  virtual void set_auto_add(bool value) = 0;
  // Registered with every stream, now and when added; the number of streams
  // that took (resp. had) it.
  virtual int32_t register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  // A null notifier forgets every notifier of the list (streams keep theirs).
  virtual int32_t revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  // Calls proc with every container of every stream of the kind; answers
  // the number of calls.
  virtual int32_t enum_avstream(const TAvstreamContainerProc& proc, int32_t kind) = 0;
  // The largest width and the largest height among the (selected) video
  // streams; false with 0 x 0 when none counted.
  virtual bool main_video_resolution(int32_t& width, int32_t& height, bool ignore_selection) = 0;
  // A Clear of the list while another one runs returns at once.
  virtual void Clear() = 0;
  // Places an AVStream of a newly opened file in a logical stream.
  virtual EMMStreamResult find(const IMMSingletonPtr& file, AVStream* stream, IMultimediaStreamPtr& found,
                               Tavstream_container*& container) = 0;
  // Closes the decoder of the AVStream's container and unbinds it.
  virtual bool close_avstream(const AVStream* stream) = 0;
  // The number of streams that closed every decoder.
  virtual int32_t close_decoders() = 0;
  virtual bool find_stream(const AVStream* stream, IMultimediaStreamPtr& found) = 0;
  virtual bool find_stream(const Tavstream_container* container, IMultimediaStreamPtr& found) = 0;
  // True when the stream was added.
  virtual bool FindOrAdd_stream(const IMultimediaStreamPtr& stream) = 0;
  // True when a stream was made for the AVStream.
  virtual bool FindOrAdd_stream(AVStream* stream, IMultimediaStreamPtr& found) = 0;
  // Position among all streams, or among those of its kind; -1 when absent.
  virtual int32_t IndexOf(const IMultimediaStreamPtr& stream, bool filter_by_kind) = 0;
  // Whether the system can use the AVStream; an accepted AVStream that was
  // discarded is taken back in.
  virtual bool accept_stream(AVStream* stream) = 0;
  virtual int32_t count_by_type(AVMediaType kind, bool linked_only) = 0;
  // The stream of the kind at place n; null when there are fewer.
  virtual IMultimediaStreamPtr stream_by_type(AVMediaType kind, int32_t n, bool linked_only) = 0;
  virtual bool Remove_stream(int32_t index) = 0;
  // The index the stream had; -1 when absent.
  virtual int32_t Remove_stream(const IMultimediaStreamPtr& stream) = 0;
  // Removes the AVStream's container, and its stream once it has none left.
  virtual int32_t Remove_stream(const AVStream* stream) = 0;
  // Always -1: containers leave through their stream.
  virtual int32_t Remove_stream(const Tavstream_container* container) = 0;
  // "NO_STREAM_TAG" deselects the kind; otherwise selects the first stream
  // of the kind whose ISO 639-1 language code is the text.
  virtual bool SelectStream(std::string_view text, AVMediaType kind) = 0;
  // Keeps the best video stream, still pictures first out.
  virtual void RemoveExtraVideoStreams() = 0;
  virtual void reset_audio_levels(const IMultimediaStreamPtr& mandatory) = 0;
  // The best positive match score and its stream and container; 0 when none.
  virtual int32_t best_match(const IMMSingletonPtr& file, const AVStream* stream, Tavstream_container*& container,
                             IMultimediaStreamPtr& found) = 0;
  // One sub-group per kind present, one line per stream, last stream first.
  virtual void LogDetails(const ILogGroupRef& group) = 0;
};

// Called with the preview record while the stream lock is held.
using TPreviewParamProcessProc = std::function<void(TPreviewParam* params)>;
// Offered a cached packet; leaving remove true takes it out of the cache.
using TCachedPacketProc = std::function<void(const IStored_AVpacketPtr& packet, bool& remove)>;

// One logical stream of a source: the same elementary stream in every file of
// the source, one container per occurrence.
class IMultimediaStream {
 public:
  virtual ~IMultimediaStream() = default;

  // --- read accessors
  virtual int32_t aud_service() = 0;
  virtual int32_t stream_id() = 0;
  virtual int32_t stream_index() = 0;
  virtual IMMClusterPtr media() = 0;
  virtual AVMediaType codec_type() = 0;
  virtual std::string desc() = 0;
  virtual bool selected() const = 0;
  virtual int32_t aud_channel_count() = 0;
  virtual uint64_t aud_channel_layout() = 0;
  virtual int32_t aud_frame_size() = 0;
  virtual int32_t aud_sample_format() = 0;
  virtual int32_t aud_sample_rate() = 0;
  virtual int32_t stt_format() = 0;
  virtual int32_t stt_height() = 0;
  virtual int32_t stt_width() = 0;
  virtual int32_t vid_height() = 0;
  virtual int32_t vid_pixel_format() = 0;
  virtual int32_t vid_width() = 0;
  virtual double vid_display_aspect() = 0;
  virtual double vid_sample_aspect() = 0;
  virtual int32_t vid_ticks_per_frame() const = 0;
  virtual bool stream_changed() = 0;
  virtual bool have_data() = 0;
  virtual bool discontinuous() = 0;
  virtual double offset_ts() const = 0;
  virtual AVCodecID codec_id() = 0;
  virtual ILocaleRef locale() = 0;
  virtual int64_t Tag() = 0;
  virtual bool only_forced_sub() const = 0;
  virtual AVStream* av_stream() = 0;
  virtual int32_t decoders_opened() const = 0;
  virtual int32_t av_stream_count() = 0;
  virtual Tavstream_container* first_input_stream() = 0;
  virtual Tavstream_container* last_input_stream() = 0;
  virtual TStringList* input_options() const = 0;
  virtual TStringList* output_options() const = 0;
  virtual AVDiscard Discard() = 0;
  virtual int32_t bitrate() = 0;
  virtual int32_t profile() = 0;
  virtual bool hw_decoding() const = 0;
  virtual double vid_frame_rate() = 0;
  virtual AVRational vid_frame_rate_rational() = 0;
  virtual bool vid_interlaced() = 0;
  virtual bool need_copy() const = 0;
  virtual bool need_decode() const = 0;
  virtual bool default_stream() const = 0;
  virtual bool internal_filtering() const = 0;
  virtual double cache_duration() const = 0;
  virtual double start_ts() = 0;
  virtual double zerobased_ts() const = 0;
  virtual double frame_duration() = 0;
  virtual bool seek_pending() const = 0;
  virtual bool linked_to_output() const = 0;
  virtual IMultimediaStreamListPtr related_streams() = 0;
  virtual uint32_t nb_processed() const = 0;
  virtual uint32_t nb_submitted() const = 0;
  virtual int32_t stt_voffset() const = 0;
  virtual IFFmpegLogSessionPtr log_session() = 0;

  // --- write accessors
  virtual void set_media(IMMClusterPtr value) = 0;
  virtual void set_need_copy(bool value) = 0;
  virtual void set_need_decode(bool value) = 0;
  virtual void set_default_stream(bool value) = 0;
  virtual void set_internal_filtering(bool value) = 0;
  virtual void set_selected(bool value) = 0;
  virtual void set_offset_ts(double value) = 0;
  virtual void set_codec_id(AVCodecID value) = 0;
  virtual void set_locale(ILocaleRef value) = 0;
  virtual void set_Tag(int64_t value) = 0;
  virtual void set_only_forced_sub(bool value) = 0;
  virtual void set_discontinuous(bool value) = 0;
  virtual void set_input_options(const TStringList* value) = 0;
  virtual void set_output_options(const TStringList* value) = 0;
  virtual void set_Discard(AVDiscard value) = 0;
  virtual void set_cache_duration(double value) = 0;
  virtual void set_zerobased_ts(double value) = 0;
  virtual void set_linked_to_output(bool value) = 0;
  virtual void set_stt_voffset(int32_t value) = 0;
  virtual void set_log_session(IFFmpegLogSessionPtr value) = 0;

  // --- operations
  // The containers in list order, as they are at the call.
  virtual std::vector<Tavstream_container*> GetEnumerator() = 0;
  virtual void set_Cluster_list(const IMultimediaStreamListPtr& list) = 0;
  virtual bool Cluster_list(IMultimediaStreamListPtr& list) = 0;
  virtual void clear() = 0;
  virtual bool is_in_critical_section() const = 0;
  virtual bool contains(const AVStream* stream) = 0;
  virtual bool contains(const AVStream* stream, Tavstream_container*& container) = 0;
  virtual bool contains(const IMMSingletonPtr& file) = 0;
  virtual EMMStreamResult contains(const IMMSingletonPtr& file, AVStream* stream, Tavstream_container*& container) = 0;
  virtual bool contains(const Tavstream_container* container) = 0;
  virtual EMMStreamCompareResult Better_Than(const IMultimediaStreamPtr& other) = 0;
  virtual bool close_avstream_decoder(const AVStream* stream) = 0;
  virtual bool remove(const AVStream* stream) = 0;
  virtual bool remove(const IMMSingletonPtr& file) = 0;
  virtual bool remove(const IMMSingletonPtr& file, const AVStream* stream) = 0;
  virtual bool remove(const Tavstream_container* container) = 0;
  virtual Tavstream_container* add(std::unique_ptr<Tavstream_container> container, AVstreamMatch required) = 0;
  virtual Tavstream_container* add(const IMMSingletonPtr& file, AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const Tavstream_container* container) = 0;
  virtual AVstreamMatch is_matching(const AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream) = 0;
  virtual AVstreamMatch is_matching(const IMMSingletonPtr& file, const AVStream* stream,
                                    Tavstream_container*& container) = 0;
  virtual int32_t match_score(const IMMSingletonPtr& file, const AVStream* stream, Tavstream_container*& container) = 0;
  virtual AVstreamMatch current_match() = 0;
  virtual bool needs_normalization(const IMultimediaStreamPtr& mandatory, bool ignore_raw_copy) = 0;
  virtual void reset_audio_levels(const IMultimediaStreamPtr& mandatory) = 0;
  virtual void lock_do(const TPreviewParamProcessProc& proc) = 0;
  virtual void lock_params(TPreviewParam*& params) = 0;
  virtual void unlock_params() = 0;
  // A copy of the preview record (the payload shown, not owned).
  virtual void read_params(TPreviewParam& params) = 0;
  virtual void notify_seek_request() = 0;
  virtual bool is_options_changed(bool reset) = 0;
  virtual bool store_packet(AVStream* stream, double time, void* data, int32_t data_size) = 0;
  virtual bool open_decoders(AVStream* stream) = 0;
  virtual bool close_decoders() = 0;
  virtual EDecoderStatus process(AVPacket* packet, AVStream* stream, bool key_frames_only) = 0;
  virtual EDecoderStatus protected_decode(AVPacket* packet, Tavstream_container* container, bool key_frames_only) = 0;
  virtual EDecoderStatus decode_internal() = 0;
  virtual int32_t cache_send(double from_time) = 0;
  virtual int32_t cache_get(const TCachedPacketProc& proc, double from_time) = 0;
  virtual void cache_clear() = 0;
  virtual bool read_metadata(std::string_view key, std::string& value) = 0;
  virtual void store_instance(std::type_index cls, void* object) = 0;
  virtual bool retrieve_instance(std::type_index cls, void*& object) = 0;
  virtual void remove_instance(std::type_index cls) = 0;
  virtual bool have_typesettings() = 0;
  virtual bool have_typesettings(TTypeSettingList*& list) = 0;
  virtual bool apply_typesetting(const TTypeSettingEntry* entry) = 0;
  virtual int32_t apply_typesettings(const TTypeSettingList& list) = 0;
  virtual void apply_video_filter(TGpImageFilter* filter) = 0;
  virtual void apply_audio_filter(TGpAudioFilter* filter) = 0;
  virtual bool SetFilterOutPixelFormat(AVPixelFormat format) = 0;
  virtual bool register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual bool revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual void notify_operation(int32_t code, int64_t value, bool& flag) = 0;
};

// Holds a stream's preview record (lock_params) for one scope.
class TPreviewParamsLock {
 public:
  explicit TPreviewParamsLock(IMultimediaStream& stream) : Fstream(stream) { Fstream.lock_params(Fparams); }
  ~TPreviewParamsLock() { Fstream.unlock_params(); }
  TPreviewParamsLock(const TPreviewParamsLock&) = delete;
  TPreviewParamsLock& operator=(const TPreviewParamsLock&) = delete;
  TPreviewParam* operator->() const { return Fparams; }
  explicit operator bool() const { return Fparams != nullptr; }

 private:
  IMultimediaStream& Fstream;
  TPreviewParam* Fparams = nullptr;
};

}  // namespace qel

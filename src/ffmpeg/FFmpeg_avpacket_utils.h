// Stored packets, packet patches, monotonic slices and the time-stamp
// monotonizer. A monotonizer sorts the packets read from one FFmpeg input into
// time sections (slices), lays the sections end to end on one time line that
// starts at 0, and hands every packet back with the offset in seconds that
// moves it onto that line. What it learns on a pass (sections, stream offsets,
// packets to drop or re-stamp) is saved as a "MONOTONIC SECTIONS" block that a
// later pass over the same file loads instead of analysing again.
//
// Times are seconds held as doubles; NaN is a time that is not known.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/rtl_interface.h"
#include "core/rtl_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel {

static_assert(std::endian::native == std::endian::little, "the block records are stored as they lie in memory");

class TMonotonicSlice;
// os/U_ThreadUtils.h; not included here, as its names clash with core's
// component events in units that use both.
template <class T>
class TThreadedQueueNoWait;

// ---------------------------------------------------------------------------
// Stored packets

// A held FFmpeg packet with the stream it came from, the section it was
// assigned to and two times. The section is a plain reference: whoever removes
// a section first clears it in every stored packet pointing at it.
class IStored_AVpacket : public IInterface {
 public:
  virtual AVPacket* av_pkt() const = 0;
  virtual AVStream* stream_ref() const = 0;
  virtual TMonotonicSlice* section() const = 0;
  virtual double pkt_timestamp() const = 0;  // seconds
  virtual double time_offset() const = 0;    // seconds
  virtual std::string guid() const = 0;      // nothing sets it: empty
  virtual void set_pkt_timestamp(double value) = 0;
  // Adds a reference to asrc's data into the held packet (which must be
  // blank); nothing for null. FFmpeg's status.
  virtual int ref_pkt(const AVPacket* asrc) = 0;
  // aDst becomes a new reference to the held packet (unreferenced first, or
  // allocated when null). FFmpeg's status.
  virtual int copy(AVPacket*& aDst) = 0;
  virtual void set_extra(AVStream* aStream_ref, TMonotonicSlice* asection, double aTimestamp,
                         double atime_offset) = 0;
  virtual void clear_section() = 0;
  virtual void set_pts(int64_t value) = 0;
  virtual void set_dts(int64_t value) = 0;
  virtual void set_duration(int32_t value) = 0;
  virtual void set_ptsdts(int64_t aPts, int64_t aDts) = 0;
  // Moves the held packet's content into pkt (unreferenced first, or allocated
  // when null); the held packet is left blank.
  virtual void abandon_packet(AVPacket*& pkt) = 0;
  // Frees the held packet (none is held afterwards).
  virtual void free_packet() = 0;
};
using IStored_AVpacketPtr = std::shared_ptr<IStored_AVpacket>;

class TStored_AVPacket final : public IStored_AVpacket {
 public:
  // A new reference to aSrc (a reference-counted payload is shared, not
  // copied); no packet for null. Raises EOutOfMemory when FFmpeg cannot
  // allocate.
  explicit TStored_AVPacket(const AVPacket* aSrc);
  // A packet without payload carrying only these timing fields.
  TStored_AVPacket(int64_t apts, int64_t adts, int32_t astream_index, uint32_t aflags, int32_t aduration);
  ~TStored_AVPacket() override;
  TStored_AVPacket(const TStored_AVPacket&) = delete;
  TStored_AVPacket& operator=(const TStored_AVPacket&) = delete;

  AVPacket* av_pkt() const override { return Fpkt; }
  AVStream* stream_ref() const override { return Fstream_ref; }
  TMonotonicSlice* section() const override { return Fsection; }
  double pkt_timestamp() const override { return Ftimestamp; }
  double time_offset() const override { return Ftime_offset; }
  std::string guid() const override { return Fguid; }
  void set_pkt_timestamp(double value) override { Ftimestamp = value; }
  int ref_pkt(const AVPacket* asrc) override;
  int copy(AVPacket*& aDst) override;
  void set_extra(AVStream* aStream_ref, TMonotonicSlice* asection, double aTimestamp, double atime_offset) override;
  void clear_section() override { Fsection = nullptr; }
  void set_pts(int64_t value) override;
  void set_dts(int64_t value) override;
  void set_duration(int32_t value) override;
  void set_ptsdts(int64_t aPts, int64_t aDts) override;
  void abandon_packet(AVPacket*& pkt) override;
  void free_packet() override;

 private:
  AVPacket* Fpkt = nullptr;  // owned
  AVStream* Fstream_ref = nullptr;
  TMonotonicSlice* Fsection = nullptr;
  double Ftimestamp = 0;
  double Ftime_offset = 0;
  std::string Fguid;
};

// The stored-packet queue: first in, first out, one lock (include
// os/U_ThreadUtils.h to use it).
using TStoredPacketQueue = TThreadedQueueNoWait<IStored_AVpacketPtr>;

// ---------------------------------------------------------------------------
// Packet patches

// Which packet value an entry concerns (32-bit in records).
enum EPacketvalue : int32_t {
  packvalue_index = 0,     // stream_index
  packvalue_pts = 1,       // pts
  packvalue_dts = 2,       // dts
  packvalue_duration = 3,  // duration, kept as a 32-bit value
  packvalue_position = 4,  // pos
  packvalue_convdur = 5,   // nothing: FFmpeg's packet has no such field
  packvalue_flags = 6,     // flags
  packvalue_size = 7,      // size
  packvalue_data = 8,      // the payload: its length and where its copy lies in the data area
  packvalue_hash = 9,      // a 64-bit digest of the payload
  packvalue_packet = 10,   // the whole packet: a 40-byte header and the payload in the data area
};
inline constexpr int32_t kPacketvalueCount = 11;

// A set of EPacketvalue, bit n for value n.
using EPacketValues = uint16_t;
inline constexpr EPacketValues packvalue_bit(EPacketvalue v) { return static_cast<EPacketValues>(1u << v); }
// What the monotonizer matches a packet by (stream index, dts, size), and what
// it re-stamps (pts, dts).
inline constexpr EPacketValues kPatchMatchValues = 0x85;
inline constexpr EPacketValues kRestampValues = 0x06;

// The 64-bit fingerprint of a packet's payload: the legacy HAVAL-256/5 digest
// of its size bytes, folded to 64 bits. Stored patches depend on it.
uint64_t packet_payload_hash64(const AVPacket* pkt);

struct TPacketValueEntry;

// Appends source_size bytes to the data area and gives their offset in
// data_offset; 0xFFFFFFFF when the area cannot hold them.
using Tdata_storage_func =
    std::function<void(TPacketValueEntry* sender, uint32_t& data_offset, const void* source_data, int32_t source_size)>;
// The address of length stored bytes at data_offset; null unless all of them
// lie inside the data area.
using Tdata_reference_func = std::function<void(const TPacketValueEntry* sender, uint32_t data_offset,
                                                uint32_t length, const uint8_t*& stored_data)>;

inline constexpr uint32_t kNoDataOffset = 0xFFFFFFFF;

// One matcher or patcher, 16 bytes, in memory and on disk as it lies.
struct TPacketValueEntry {
  uint16_t rec_version = 0;  // left 0 by matchers and patchers
  uint16_t rec_size = 0;     // left 0 by matchers and patchers
  int32_t value_type = 0;    // EPacketvalue
  uint8_t value[8] = {};     // by value_type (see the accessors)

  // stream_index, duration, flags, size; data_size (packvalue_data) and
  // pkt_struct_size (packvalue_packet).
  int32_t value32() const;
  void set_value32(int32_t v);
  // pts, dts, pos; the hash as its bits.
  int64_t value64() const;
  void set_value64(int64_t v);
  uint64_t hash64() const { return static_cast<uint64_t>(value64()); }
  // data_offset (packvalue_data) and pkt_struct_offset (packvalue_packet).
  uint32_t data_offset() const;
  void set_data_offset(uint32_t v);

  // Fills the entry from pkt; false for a null packet or a failed store.
  bool init(EPacketvalue v, const AVPacket* pkt, const Tdata_storage_func& datawrite_func);
  bool match(const AVPacket* pkt, const Tdata_reference_func& dataref_func) const;
  // Writes the value into pkt (packvalue_data and packvalue_packet replace the
  // packet's content); false for a null packet or what cannot be patched.
  bool patch(AVPacket* pkt, const Tdata_reference_func& dataref_func) const;

  // The entry's own stream form (rec_version 1, rec_size 16).
  bool SaveToStream(TStream& s);
  bool LoadFromStream(TStream& s);
};
static_assert(sizeof(TPacketValueEntry) == 16);

// The 40-byte packet header stored for packvalue_packet; the payload follows it.
struct TStoredPacketHeader {
  int64_t pts;
  int64_t dts;
  int32_t size;
  int32_t stream_index;
  int32_t flags;
  int32_t duration;
  int64_t pos;
};
static_assert(sizeof(TStoredPacketHeader) == 40);

// Matchers that recognise one packet, patchers that overwrite some of its
// fields, and a data area for values too large for an entry. A patch without
// patchers is a drop rule: it matches, and Patch answers false.
class TPacketPatch {
 public:
  std::vector<TPacketValueEntry> match_list;
  std::vector<TPacketValueEntry> patch_list;
  std::vector<uint8_t> data_base;  // the data area

  uint32_t data_size() const { return static_cast<uint32_t>(data_base.size()); }

  // Replace the matcher (patcher) list with one entry per value of the set, in
  // increasing value order; stop at the first entry that fails (left out).
  bool add_matcher(const AVPacket* Pkt, EPacketValues Matches);
  bool add_patcher(const AVPacket* Pkt, EPacketValues Patches);
  // The patch that turns src_pkt into dst_pkt.
  bool add_packet(const AVPacket* src_pkt, const AVPacket* dst_pkt, EPacketValues Matches);
  // Every matcher matches; a patch without matchers matches nothing.
  bool match(const AVPacket* pkt) const;
  // Applies the patchers in order up to the first that fails; the last one's
  // result (false without patchers).
  bool Patch(AVPacket* pkt) const;

  void store_data(TPacketValueEntry* sender, uint32_t& data_offset, const void* source_data, int32_t source_size);
  void ref_data(const TPacketValueEntry* sender, uint32_t data_offset, uint32_t length,
                const uint8_t*& stored_data) const;

  void AssignTo(TPacketPatch& Dest) const;
  void Clear();

  bool SaveToStream(TStream& s) const;
  // Every count and size is checked against the bytes left in s before
  // anything is allocated; an entry size other than 16 is refused.
  bool LoadFromStream(TStream& s);
};

// An owning list of patches.
class TPacketPatchList {
 public:
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  TPacketPatch& items(int32_t index) { return *items_.at(static_cast<size_t>(index)); }
  const TPacketPatch& items(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }
  TPacketPatch& add();
  void Clear() { items_.clear(); }
  void Delete(int32_t index);

  // The first patch in list order that matches pkt.
  bool find_patch(const AVPacket* pkt, const TPacketPatch*& pp) const;
  void AssignTo(TPacketPatchList& Dest) const;
  bool SaveToStream(TStream& s) const;
  bool LoadFromStream(TStream& s);

 private:
  std::vector<std::unique_ptr<TPacketPatch>> items_;
};

// ---------------------------------------------------------------------------
// Monotonic slices

inline constexpr double kDblMinPos = std::numeric_limits<double>::min();  // the smallest positive normal double
inline constexpr double kDblMax = std::numeric_limits<double>::max();

// The verdict a slice gives on one packet.
enum TSliceCheckResult : int32_t {
  scr_inside = 0,           // the packet belongs to the slice it was checked against
  scr_add = 1,              // a new slice was opened for it: the caller appends it
  scr_next = 2,             // it belongs to a later existing slice
  scr_discard_packet = 3,   // it is dropped
  scr_discard_section = 4,  // the current slice was opened in error: the packet belongs to the previous one
  scr_patch_timestamp = 5,  // the stream's start was re-based on it; earlier packets are re-stamped
};

// What one slice knows of one stream: 88 bytes, stored as they lie.
struct TStreamSlice {
  int32_t index;         // stream index, -1 when not bound to a stream
  int32_t media_type;    // FFmpeg media type, -1 when unknown
  uint32_t nb_packet;    // packets counted
  uint32_t nb_ts;        // packets that carried a time stamp
  uint32_t nb_pos;       // packets that carried a byte position
  uint32_t nb_key;       // key frames counted for the key-frame distance
  uint8_t complete;      // the stream's part of this slice is closed
  uint8_t continuous;    // the stream is expected to deliver without gaps
  uint8_t seeked;        // set by the first timed packet after a seek
  uint8_t reserved[5];
  int64_t pos_min;           // smallest byte position
  int64_t pos_max;           // largest position plus that packet's size
  int64_t data_size;         // bytes of the packets that carried a position
  double timestamp_min;      // seconds
  double timestamp_max;      // seconds: the last packet's time plus its duration
  double key_distance_max;   // seconds: largest key-frame distance up to 16 s
  double frame_duration;     // seconds per frame; 0 when unknown

  bool is_discontinuous() const { return continuous == 0; }
  double ts_span() const { return nb_ts != 0 ? timestamp_max - timestamp_min : 0; }
  bool is_other_media() const;
  bool has_positions() const { return nb_pos != 0; }
};
static_assert(sizeof(TStreamSlice) == 88);

// One stream in one slice.
class TStreamTimeSlice {
 public:
  // A bare record: every field 0.
  TStreamTimeSlice() = default;
  // Bound to a stream (null: index and media type -1).
  explicit TStreamTimeSlice(const AVStream* src);
  // The same stream in the slice after prev's: index, media type, continuity
  // and frame duration carried over; counts as entered at once.
  static std::unique_ptr<TStreamTimeSlice> follow(const TStreamTimeSlice& prev);

  TStreamSlice infos{};
  bool Fhave_delay = false;   // the stream reorders frames
  bool Fhave_ts = false;      // the last packet carried a time stamp
  bool Fseek_pending = false; // a seek was signalled, no timed packet since
  double Flast_key_ts = 0;    // time of the last key frame (NaN: none)
  double Fpkt_ts = 0;         // time of the last packet (extrapolated when it had none)
  double Fpkt_duration = 0;   // duration assumed for the stream's packets
  int32_t FMin_ts_count = 0;  // timed packets needed before the stream counts as entered

  bool entered() const { return static_cast<int64_t>(infos.nb_ts) >= FMin_ts_count; }
  double pkt_next_ts() const { return Fpkt_ts + Fpkt_duration; }
  bool pkt_ts_valid() const { return Fhave_ts; }
  bool complete() const { return infos.complete != 0; }
  void set_complete(bool value) { infos.complete = value ? 1 : 0; }

  // Records one packet; see the .cpp.
  bool update(double aTimeStamp, double aDuration, int64_t aPosition, int64_t aSize, bool aKeyFrame);
  // After a record was loaded.
  void InitFromInfos();
};

// A stretch of the input whose time stamps form one continuous range: one
// stream slice per stream of the input, in stream order.
class TMonotonicSlice {
 public:
  // Without aprev the first slice (index 0); with it the slice after aprev.
  explicit TMonotonicSlice(TMonotonicSlice* aprev);
  // Links its neighbours to each other.
  ~TMonotonicSlice();
  // Forgets both neighbours (nothing is relinked): before a whole list goes.
  void detach() { FPrev = FNext = nullptr; }
  // Forgets gone where it is a neighbour: a slice that lost its place in the
  // chain (a successor replaced by a newer one) may still name it.
  void forget(const TMonotonicSlice* gone);
  TMonotonicSlice(const TMonotonicSlice&) = delete;
  TMonotonicSlice& operator=(const TMonotonicSlice&) = delete;

  double Fthresold_fwd = 25.0;  // how far beyond its end a slice still accepts a packet
  double Fthresold_rev = 5.0;   // how far before a stream's time it still accepts one

  int32_t index() const { return Findex; }
  const std::string& name() const { return Fname; }
  int32_t count() const { return static_cast<int32_t>(streams_.size()); }
  TStreamTimeSlice& stream(int32_t i) { return *streams_.at(static_cast<size_t>(i)); }
  const TStreamTimeSlice& stream(int32_t i) const { return *streams_.at(static_cast<size_t>(i)); }
  void add_stream(std::unique_ptr<TStreamTimeSlice> s) { streams_.push_back(std::move(s)); }
  void clear_streams() { streams_.clear(); }
  TMonotonicSlice* prev_slice() const { return FPrev; }
  TMonotonicSlice* next_slice() const { return FNext; }
  bool next(TMonotonicSlice*& s) const;
  bool prev(TMonotonicSlice*& s) const;

  // One stream slice per stream of ctx, in stream order.
  void AvInit(const AVFormatContext* ctx);

  bool complete() const;
  bool empty() const;
  bool full_discontinuous() const;
  bool get_ts_range(double& tsmin, double& tsmax) const;
  double duration() const;
  double ts_min() const;
  double ts_max() const;
  double offset() const;  // where this slice starts on the monotonic time line
  bool ready() const;
  int64_t pos_min() const;
  int64_t pos_max() const;
  bool get_pos_bounds(int64_t& position_min, int64_t& position_max) const;
  bool have_continuous_complete() const;
  bool have_continuous_empty() const;
  void signal_end();
  void signal_seek(double seek_pos);

  // May a packet at pkt_pts enter this (later) slice.
  bool can_enter(double pkt_pts, bool Discontinuous) const;
  // The verdict on one packet of stream st (whose dts may be rewritten). On
  // scr_add pkt_slice is a new slice the caller takes ownership of.
  TSliceCheckResult check_update(TMonotonicSlice*& pkt_slice, AVPacket* pkt, const AVStream* st);

  bool SaveToStream(TStream& s) const;
  // Every count and size is checked against the bytes left before anything is
  // allocated.
  bool LoadFromStream(TStream& s);

 private:
  TSliceCheckResult search(TMonotonicSlice*& pkt_slice, int32_t i, double t, double d, const AVPacket* pkt);
  static bool has_start(const TStreamTimeSlice& s);

  int32_t Findex = 0;
  std::string Fname;
  TMonotonicSlice* FPrev = nullptr;
  TMonotonicSlice* FNext = nullptr;
  std::vector<std::unique_ptr<TStreamTimeSlice>> streams_;
};

// ---------------------------------------------------------------------------
// The monotonizer

// What perform_seek asks of the caller.
enum ESeekStyle : int32_t {
  seek_restart = 0,    // seek to the start, by time stamp, and drop the queue
  seek_timestamp = 1,  // seek by time stamp (microseconds)
  seek_binary = 2,     // seek by byte position
  seek_outside = 3,    // the target lies beyond the known end
};

// The first 96 bytes of a "MONOTONIC SECTIONS" block.
struct TMonotonicSectionHeader {
  char hdr[18];                // "MONOTONIC SECTIONS", no terminator
  uint8_t vmajor;              // 0
  uint8_t vminor;              // 5
  int32_t nb_sections;         // slice records that follow
  int64_t av_start;            // microseconds, or AV_NOPTS_VALUE
  int64_t av_duration;         // microseconds, or AV_NOPTS_VALUE
  int64_t file_size;           // bytes; 0 for a live stream
  int32_t nb_meta;             // 0
  int32_t hash_type;           // 1: hash holds the sample digest
  uint8_t hash[32];            // the sample digest
  int32_t nb_streams;          // streams of the input
  uint32_t have_stream_offset; // 0, or 0xFFFFFFFF
};
static_assert(sizeof(TMonotonicSectionHeader) == 96);

inline constexpr char kMonotonicSectionsTag[] = "MONOTONIC SECTIONS";

// Puts the packets of one input on one time line; one caller at a time.
class TMonotonizer {
 public:
  TMonotonizer();
  ~TMonotonizer();
  TMonotonizer(const TMonotonizer&) = delete;
  TMonotonizer& operator=(const TMonotonizer&) = delete;

  void Clear();
  void Clear_packets();

  // Binds to an opened input whose stream information was read, and starts
  // afresh. source_mtime is the source's last-change time in whatever unit the
  // caller keeps (0 when unknown): it joins the file digest, so a file changed
  // in place at the same size does not match its old block.
  void avinit(AVFormatContext* aCtx, bool rtp_stream, int64_t source_mtime);
  bool LoadFromStream(TStream& s);
  bool SaveToStream(TStream& s);

  // Takes one packet just read; always consumes it (pkt becomes null).
  void handle_packet(AVPacket*& pkt, double time_offset, bool aSkipPktData);
  bool has_packet() const;
  // The next packet that may leave, with the offset in seconds to add to its
  // times; pkt is allocated when null.
  bool pop_packet(AVPacket*& pkt, double& time_offset);
  void signal_end(AVFormatContext* aCtx);
  ESeekStyle perform_seek(double internal_ts, double zb_offset, bool BinSeek_allowed, int64_t& seek_value,
                          float aPreload);
  double getstream_start_ts(int32_t index) const;

  bool push_packet(AVPacket* pkt, TMonotonicSlice* section, double time_offset, bool aSkipData);
  int32_t init_packet_offset(const AVFormatContext* aCtx);
  bool compute_hash(AVIOContext* IoCtx);
  bool have_regressing_section() const;

  std::string hash_string() const;
  double total_ts_duration() const;
  double total_ts_gaps() const;
  double start_ts() const;
  double ts_duration() const;
  bool Completed() const;
  int64_t file_size() const { return FHeader.file_size; }
  int64_t av_start() const { return FHeader.av_start; }
  int64_t av_duration() const { return FHeader.av_duration; }
  const TMonotonicSectionHeader& header() const { return FHeader; }
  bool Discontinuous() const { return FDiscontinuous; }
  void set_Discontinuous(bool value) { FDiscontinuous = value; }
  double thresold_rev() const { return Fthresold_rev; }
  void set_thresold_rev(double value) { Fthresold_rev = value; }
  double thresold_fwd() const { return Fthresold_fwd; }
  void set_thresold_fwd(double value) { Fthresold_fwd = value; }
  TPacketPatchList& patch() { return FPatch; }
  TMonotonicSlice* current_slice() const { return Fcurrent_slice; }
  int32_t slice_count() const { return static_cast<int32_t>(Fslices.size()); }
  TMonotonicSlice& slice(int32_t i) { return *Fslices.at(static_cast<size_t>(i)); }
  int32_t queued_count() const;
  const std::vector<int64_t>& packet_offsets() const { return Fpacket_Offset; }

 private:
  void drop_section_packets(TMonotonicSlice* S);
  void restamp_section_packets(TMonotonicSlice* S, int32_t i);
  void remove_slice(TMonotonicSlice* S);
  bool hash_is_zero() const;

  AVFormatContext* FCtx = nullptr;
  TMonotonicSectionHeader FHeader{};
  double Fthresold_rev = 5.0;
  double Fthresold_fwd = 25.0;
  bool FRtp_Stream = false;
  bool FUnknow_duration = false;
  bool FDiscontinuous = false;
  bool Fseek_issued = false;
  int64_t Fsource_mtime = 0;  // the source's last change, joined to the digest
  TPacketPatchList FPatch;
  std::unique_ptr<TStoredPacketQueue> Fstored_packet;
  std::vector<std::unique_ptr<TMonotonicSlice>> Fslices;
  std::vector<TMonotonicSlice*> FStream_slices;
  std::vector<int64_t> Fpacket_Offset;
  TMonotonicSlice* Fcurrent_slice = nullptr;
};

}  // namespace qel

// Stored packets and packet patches (the slices and the monotonizer are in
// FFmpeg_avpacket_utils_slices.cpp and FFmpeg_avpacket_utils_monotonizer.cpp).
#include "ffmpeg/FFmpeg_avpacket_utils.h"

#include <cstring>
#include <new>

#include "core/rtl_exceptions.h"
#include "core/utils_streams.h"
#include "crypto/crypto_hashes.h"

namespace qel {

namespace {

AVPacket* alloc_packet() {
  AVPacket* p = av_packet_alloc();
  if (!p) throw EOutOfMemory("av_malloc failure.");
  return p;
}

// Bytes between the stream's position and its end (0 when it cannot tell).
int64_t bytes_left(TStream& s) {
  const int64_t size = s.GetSize();
  const int64_t position = s.GetPosition();
  return size > position && position >= 0 ? size - position : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStored_AVPacket

TStored_AVPacket::TStored_AVPacket(const AVPacket* aSrc) {
  if (!aSrc) return;
  Fpkt = alloc_packet();
  if (av_packet_ref(Fpkt, aSrc) < 0) {
    av_packet_free(&Fpkt);
    throw EOutOfMemory("av_malloc failure.");
  }
}

TStored_AVPacket::TStored_AVPacket(int64_t apts, int64_t adts, int32_t astream_index, uint32_t aflags,
                                   int32_t aduration) {
  Fpkt = alloc_packet();
  Fpkt->pts = apts;
  Fpkt->dts = adts;
  Fpkt->stream_index = astream_index;
  Fpkt->flags = static_cast<int>(aflags);
  Fpkt->duration = aduration;
}

TStored_AVPacket::~TStored_AVPacket() { av_packet_free(&Fpkt); }

int TStored_AVPacket::ref_pkt(const AVPacket* asrc) {
  if (!asrc) return 0;
  if (!Fpkt) Fpkt = alloc_packet();
  return av_packet_ref(Fpkt, asrc);
}

int TStored_AVPacket::copy(AVPacket*& aDst) {
  if (aDst)
    av_packet_unref(aDst);
  else
    aDst = alloc_packet();
  return Fpkt ? av_packet_ref(aDst, Fpkt) : AVERROR(EINVAL);
}

void TStored_AVPacket::set_extra(AVStream* aStream_ref, TMonotonicSlice* asection, double aTimestamp,
                                 double atime_offset) {
  Fstream_ref = aStream_ref;
  Fsection = asection;
  Ftimestamp = aTimestamp;
  Ftime_offset = atime_offset;
}

void TStored_AVPacket::set_pts(int64_t value) {
  if (Fpkt) Fpkt->pts = value;
}

void TStored_AVPacket::set_dts(int64_t value) {
  if (Fpkt) Fpkt->dts = value;
}

void TStored_AVPacket::set_duration(int32_t value) {
  if (Fpkt) Fpkt->duration = value;
}

void TStored_AVPacket::set_ptsdts(int64_t aPts, int64_t aDts) {
  if (!Fpkt) return;
  Fpkt->pts = aPts;
  Fpkt->dts = aDts;
}

void TStored_AVPacket::abandon_packet(AVPacket*& pkt) {
  if (pkt)
    av_packet_unref(pkt);
  else
    pkt = alloc_packet();
  if (Fpkt) av_packet_move_ref(pkt, Fpkt);
}

void TStored_AVPacket::free_packet() { av_packet_free(&Fpkt); }

// ---------------------------------------------------------------------------
// Entries

uint64_t packet_payload_hash64(const AVPacket* pkt) {
  std::shared_ptr<THaval> h = THaval::create_buggy();
  h->Init();
  if (pkt && pkt->data && pkt->size > 0) h->Update(pkt->data, pkt->size);
  return h->Finish64();
}

int32_t TPacketValueEntry::value32() const {
  int32_t v;
  std::memcpy(&v, value, 4);
  return v;
}

void TPacketValueEntry::set_value32(int32_t v) { std::memcpy(value, &v, 4); }

int64_t TPacketValueEntry::value64() const {
  int64_t v;
  std::memcpy(&v, value, 8);
  return v;
}

void TPacketValueEntry::set_value64(int64_t v) { std::memcpy(value, &v, 8); }

uint32_t TPacketValueEntry::data_offset() const {
  uint32_t v;
  std::memcpy(&v, value + 4, 4);
  return v;
}

void TPacketValueEntry::set_data_offset(uint32_t v) { std::memcpy(value + 4, &v, 4); }

namespace {

TStoredPacketHeader header_of(const AVPacket* pkt) {
  TStoredPacketHeader h{};
  h.pts = pkt->pts;
  h.dts = pkt->dts;
  h.size = pkt->size;
  h.stream_index = pkt->stream_index;
  h.flags = pkt->flags;
  h.duration = static_cast<int32_t>(pkt->duration);
  h.pos = pkt->pos;
  return h;
}

// The header a packvalue_packet entry keeps in the store; false when the
// store does not hand it out.
bool stored_header(const TPacketValueEntry& entry, const Tdata_reference_func& dataref_func, TStoredPacketHeader& h) {
  if (!dataref_func) return false;
  const uint8_t* stored = nullptr;
  dataref_func(&entry, entry.data_offset(), sizeof(TStoredPacketHeader), stored);
  if (!stored) return false;
  std::memcpy(&h, stored, sizeof h);
  return true;
}

// The h.size payload bytes stored after that header; null when the store
// does not hand them out.
const uint8_t* stored_payload(const TPacketValueEntry& entry, const Tdata_reference_func& dataref_func,
                              const TStoredPacketHeader& h) {
  const uint8_t* payload = nullptr;
  dataref_func(&entry, entry.data_offset() + static_cast<uint32_t>(sizeof h), static_cast<uint32_t>(h.size), payload);
  return payload;
}

bool same_payload(const AVPacket* pkt, const uint8_t* stored, int32_t size) {
  if (size <= 0) return true;
  return pkt->data && stored && std::memcmp(pkt->data, stored, static_cast<size_t>(size)) == 0;
}

// pkt's content replaced by a new packet holding a copy of size bytes.
bool renew_packet(AVPacket* pkt, const uint8_t* data, int32_t size) {
  av_packet_unref(pkt);
  if (av_new_packet(pkt, size) < 0) return false;
  if (size > 0) std::memcpy(pkt->data, data, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool TPacketValueEntry::init(EPacketvalue v, const AVPacket* pkt, const Tdata_storage_func& datawrite_func) {
  if (!pkt) return false;
  value_type = v;
  std::memset(value, 0, sizeof value);
  switch (v) {
    case packvalue_index: set_value32(pkt->stream_index); return true;
    case packvalue_pts: set_value64(pkt->pts); return true;
    case packvalue_dts: set_value64(pkt->dts); return true;
    case packvalue_duration: set_value32(static_cast<int32_t>(pkt->duration)); return true;
    case packvalue_position: set_value64(pkt->pos); return true;
    case packvalue_convdur: return true;
    case packvalue_flags: set_value32(pkt->flags); return true;
    case packvalue_size: set_value32(pkt->size); return true;
    case packvalue_data: {
      set_value32(pkt->size);
      set_data_offset(0);
      if (pkt->size == 0) return true;
      if (!datawrite_func || pkt->size < 0 || !pkt->data) return false;
      uint32_t offset = kNoDataOffset;
      datawrite_func(this, offset, pkt->data, pkt->size);
      if (offset == kNoDataOffset) return false;
      set_data_offset(offset);
      return true;
    }
    case packvalue_hash: set_value64(static_cast<int64_t>(packet_payload_hash64(pkt))); return true;
    case packvalue_packet: {
      if (!datawrite_func) return false;
      set_value32(static_cast<int32_t>(sizeof(TStoredPacketHeader)));
      const TStoredPacketHeader h = header_of(pkt);
      uint32_t offset = kNoDataOffset;
      datawrite_func(this, offset, &h, static_cast<int32_t>(sizeof h));
      if (offset == kNoDataOffset) return false;
      set_data_offset(offset);
      if (pkt->size > 0) {
        if (!pkt->data) return false;
        uint32_t payload = kNoDataOffset;
        datawrite_func(this, payload, pkt->data, pkt->size);
        if (payload == kNoDataOffset) return false;
      }
      return true;
    }
  }
  return false;
}

bool TPacketValueEntry::match(const AVPacket* pkt, const Tdata_reference_func& dataref_func) const {
  if (!pkt) return false;
  switch (value_type) {
    case packvalue_index: return pkt->stream_index == value32();
    case packvalue_pts: return pkt->pts == value64();
    case packvalue_dts: return pkt->dts == value64();
    case packvalue_duration: return pkt->duration == int64_t{value32()};
    case packvalue_position: return pkt->pos == value64();
    case packvalue_convdur: return false;
    case packvalue_flags: return pkt->flags == value32();
    case packvalue_size: return pkt->size == value32();
    case packvalue_data: {
      if (pkt->size != value32() || !dataref_func) return false;
      const uint8_t* stored = nullptr;
      dataref_func(this, data_offset(), static_cast<uint32_t>(value32()), stored);
      return stored && same_payload(pkt, stored, pkt->size);
    }
    case packvalue_hash: return packet_payload_hash64(pkt) == hash64();
    case packvalue_packet: {
      TStoredPacketHeader h;
      if (!stored_header(*this, dataref_func, h)) return false;
      if (h.pts != pkt->pts || h.dts != pkt->dts || h.size != pkt->size || h.stream_index != pkt->stream_index ||
          h.flags != pkt->flags || int64_t{h.duration} != pkt->duration || h.pos != pkt->pos)
        return false;
      if (h.size <= 0) return true;
      const uint8_t* payload = stored_payload(*this, dataref_func, h);
      return payload && same_payload(pkt, payload, h.size);
    }
    default: return false;
  }
}

bool TPacketValueEntry::patch(AVPacket* pkt, const Tdata_reference_func& dataref_func) const {
  if (!pkt) return false;
  switch (value_type) {
    case packvalue_index: pkt->stream_index = value32(); return true;
    case packvalue_pts: pkt->pts = value64(); return true;
    case packvalue_dts: pkt->dts = value64(); return true;
    case packvalue_duration: pkt->duration = value32(); return true;
    case packvalue_position: pkt->pos = value64(); return true;
    case packvalue_flags: pkt->flags = value32(); return true;
    case packvalue_size: pkt->size = value32(); return true;
    case packvalue_data: {
      const int32_t size = value32();
      if (!dataref_func || size < 0) return false;
      const uint8_t* stored = nullptr;
      dataref_func(this, data_offset(), static_cast<uint32_t>(size), stored);
      if (!stored) return false;
      return renew_packet(pkt, stored, size);
    }
    case packvalue_packet: {
      TStoredPacketHeader h;
      if (!stored_header(*this, dataref_func, h)) return false;
      const uint8_t* payload = nullptr;
      if (h.size > 0) {
        payload = stored_payload(*this, dataref_func, h);
        if (!payload) return false;
      }
      if (!renew_packet(pkt, payload, h.size > 0 ? h.size : 0)) return false;
      pkt->pts = h.pts;
      pkt->dts = h.dts;
      pkt->stream_index = h.stream_index;
      pkt->flags = h.flags;
      pkt->duration = h.duration;
      pkt->pos = h.pos;
      return true;
    }
    default: return false;  // convdur and hash cannot be written
  }
}

bool TPacketValueEntry::SaveToStream(TStream& s) {
  rec_version = 1;
  rec_size = sizeof(TPacketValueEntry);
  return TStreamHelper::try_write(s, this, sizeof(TPacketValueEntry));
}

bool TPacketValueEntry::LoadFromStream(TStream& s) { return TStreamHelper::try_read(s, this, sizeof(TPacketValueEntry)); }

// ---------------------------------------------------------------------------
// TPacketPatch

namespace {

bool fill_list(TPacketPatch& patch, std::vector<TPacketValueEntry>& list, const AVPacket* pkt, EPacketValues set) {
  list.clear();
  const Tdata_storage_func store = [&patch](TPacketValueEntry* sender, uint32_t& offset, const void* data,
                                            int32_t size) { patch.store_data(sender, offset, data, size); };
  for (int32_t v = 0; v < kPacketvalueCount; ++v) {
    if (!(set & packvalue_bit(static_cast<EPacketvalue>(v)))) continue;
    TPacketValueEntry e;
    if (!e.init(static_cast<EPacketvalue>(v), pkt, store)) return false;
    list.push_back(e);
  }
  return true;
}

}  // namespace

bool TPacketPatch::add_matcher(const AVPacket* Pkt, EPacketValues Matches) {
  return fill_list(*this, match_list, Pkt, Matches);
}

bool TPacketPatch::add_patcher(const AVPacket* Pkt, EPacketValues Patches) {
  return fill_list(*this, patch_list, Pkt, Patches);
}

bool TPacketPatch::add_packet(const AVPacket* src_pkt, const AVPacket* dst_pkt, EPacketValues Matches) {
  if (!src_pkt || !dst_pkt) return false;
  EPacketValues differ = 0;
  if (src_pkt->stream_index != dst_pkt->stream_index) differ |= packvalue_bit(packvalue_index);
  if (src_pkt->pts != dst_pkt->pts) differ |= packvalue_bit(packvalue_pts);
  if (src_pkt->dts != dst_pkt->dts) differ |= packvalue_bit(packvalue_dts);
  if (src_pkt->duration != dst_pkt->duration) differ |= packvalue_bit(packvalue_duration);
  if (src_pkt->pos != dst_pkt->pos) differ |= packvalue_bit(packvalue_position);
  if (src_pkt->flags != dst_pkt->flags) differ |= packvalue_bit(packvalue_flags);
  if (src_pkt->size != dst_pkt->size) differ |= packvalue_bit(packvalue_size);
  if (src_pkt->data != dst_pkt->data) differ |= packvalue_bit(packvalue_data);
  if (differ == 0) return true;
  return add_matcher(src_pkt, Matches) && add_patcher(dst_pkt, differ);
}

bool TPacketPatch::match(const AVPacket* pkt) const {
  if (match_list.empty()) return false;
  const Tdata_reference_func ref = [this](const TPacketValueEntry* sender, uint32_t offset, uint32_t length,
                                          const uint8_t*& stored) { ref_data(sender, offset, length, stored); };
  for (const TPacketValueEntry& e : match_list)
    if (!e.match(pkt, ref)) return false;
  return true;
}

bool TPacketPatch::Patch(AVPacket* pkt) const {
  const Tdata_reference_func ref = [this](const TPacketValueEntry* sender, uint32_t offset, uint32_t length,
                                          const uint8_t*& stored) { ref_data(sender, offset, length, stored); };
  bool result = false;
  for (const TPacketValueEntry& e : patch_list) {
    result = e.patch(pkt, ref);
    if (!result) break;
  }
  return result;
}

void TPacketPatch::store_data(TPacketValueEntry*, uint32_t& data_offset, const void* source_data,
                              int32_t source_size) {
  data_offset = data_size();
  if (source_size == 0) return;
  if (source_size < 0 || !source_data || uint64_t{data_size()} + uint64_t(source_size) >= kNoDataOffset) {
    data_offset = kNoDataOffset;
    return;
  }
  try {
    const auto* bytes = static_cast<const uint8_t*>(source_data);
    data_base.insert(data_base.end(), bytes, bytes + source_size);
  } catch (const std::bad_alloc&) {
    data_offset = kNoDataOffset;
  }
}

void TPacketPatch::ref_data(const TPacketValueEntry*, uint32_t data_offset, uint32_t length,
                            const uint8_t*& stored_data) const {
  // The offset alone is not enough: what is read from there is a header or a
  // payload whose length came from the same (possibly damaged) block.
  stored_data = nullptr;
  if (data_offset < data_size() && uint64_t{data_offset} + length <= data_size())
    stored_data = data_base.data() + data_offset;
}

void TPacketPatch::AssignTo(TPacketPatch& Dest) const {
  if (&Dest == this) return;
  Dest.match_list = match_list;
  Dest.patch_list = patch_list;
  Dest.data_base = data_base;
}

void TPacketPatch::Clear() {
  match_list.clear();
  patch_list.clear();
  data_base.clear();
  data_base.shrink_to_fit();
}

namespace {

struct TPatchFormHead {
  int32_t nb_match;
  int32_t nb_patch;
  int32_t entry_size;
  uint32_t data_size;
};
static_assert(sizeof(TPatchFormHead) == 16);

}  // namespace

bool TPacketPatch::SaveToStream(TStream& s) const {
  const TPatchFormHead head{static_cast<int32_t>(match_list.size()), static_cast<int32_t>(patch_list.size()),
                            static_cast<int32_t>(sizeof(TPacketValueEntry)), data_size()};
  if (!TStreamHelper::try_write(s, &head, sizeof head)) return false;
  for (const auto* list : {&match_list, &patch_list})
    if (!list->empty() &&
        !TStreamHelper::try_write(s, list->data(), static_cast<int64_t>(list->size() * sizeof(TPacketValueEntry))))
      return false;
  return data_base.empty() || TStreamHelper::try_write(s, data_base.data(), static_cast<int64_t>(data_base.size()));
}

bool TPacketPatch::LoadFromStream(TStream& s) {
  TPatchFormHead head{};
  if (!TStreamHelper::try_read(s, &head, sizeof head)) return false;
  // Counts and sizes come from a cache file: checked against what the stream
  // still holds before anything is sized by them.
  if (head.nb_match < 0 || head.nb_patch < 0 || head.entry_size != int32_t{sizeof(TPacketValueEntry)}) return false;
  const uint64_t entries = uint64_t(head.nb_match) + uint64_t(head.nb_patch);
  if (entries * sizeof(TPacketValueEntry) + head.data_size > uint64_t(bytes_left(s))) return false;
  match_list.assign(static_cast<size_t>(head.nb_match), TPacketValueEntry{});
  patch_list.assign(static_cast<size_t>(head.nb_patch), TPacketValueEntry{});
  for (auto* list : {&match_list, &patch_list})
    if (!list->empty() &&
        !TStreamHelper::try_read(s, list->data(), static_cast<int64_t>(list->size() * sizeof(TPacketValueEntry))))
      return false;
  if (head.data_size == 0) {
    data_base.clear();
    data_base.shrink_to_fit();
    return true;
  }
  data_base.resize(head.data_size);
  return TStreamHelper::try_read(s, data_base.data(), head.data_size);
}

// ---------------------------------------------------------------------------
// TPacketPatchList

TPacketPatch& TPacketPatchList::add() {
  items_.push_back(std::make_unique<TPacketPatch>());
  return *items_.back();
}

void TPacketPatchList::Delete(int32_t index) { items_.erase(items_.begin() + index); }

bool TPacketPatchList::find_patch(const AVPacket* pkt, const TPacketPatch*& pp) const {
  for (const auto& p : items_) {
    if (p->match(pkt)) {
      pp = p.get();
      return true;
    }
  }
  return false;
}

void TPacketPatchList::AssignTo(TPacketPatchList& Dest) const {
  if (&Dest == this) return;
  Dest.Clear();
  for (const auto& p : items_) p->AssignTo(Dest.add());
}

bool TPacketPatchList::SaveToStream(TStream& s) const {
  const int32_t n = count();
  if (!TStreamHelper::try_write(s, &n, sizeof n)) return false;
  for (const auto& p : items_)
    if (!p->SaveToStream(s)) return false;
  return true;
}

bool TPacketPatchList::LoadFromStream(TStream& s) {
  Clear();
  int32_t n = 0;
  if (!TStreamHelper::try_read(s, &n, sizeof n)) return false;
  // Every patch form takes at least its 16-byte head.
  if (n < 0 || uint64_t(n) > uint64_t(bytes_left(s)) / sizeof(TPatchFormHead)) return false;
  for (int32_t i = 0; i < n; ++i)
    if (!add().LoadFromStream(s)) return false;
  return true;
}

}  // namespace qel

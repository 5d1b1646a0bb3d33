// Helpers over FFmpeg packets and frames: frame fields, packet time stamps
// (which one to use, moving and shifting them), an interface carried in a
// packet's opaque_ref, and packet side data in the system's JSON form. They
// hold no state and may run on any thread.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/rtl_interface.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qel {

// A packet owned for one scope: freed (av_packet_free) at its end.
struct TAVPacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using TAVPacketOwner = std::unique_ptr<AVPacket, TAVPacketFree>;

// ---------------------------------------------------------------------------
// Frames

AVPixelFormat frame_pix_fmt(const AVFrame* frame);
AVSampleFormat frame_sample_fmt(const AVFrame* frame);
void frame_set_format(AVFrame* frame, AVPixelFormat format);
void frame_set_sample_fmt(AVFrame* frame, AVSampleFormat format);
// width x sar.num / height x sar.den with terms up to 1,048,576.
AVRational frame_display_aspect(const AVFrame* frame);
// The first 32-bit value of the frame's audio service type side data; 0
// without one of at least 4 bytes.
int32_t frame_audio_service_type(const AVFrame* frame);

// ---------------------------------------------------------------------------
// Packets

// Every field but data and size to its default (no time stamps, position -1,
// no buffer, side data or opaque, time base 0/1); nothing for null.
void packet_reset(AVPacket* p);
// As packet_reset: what FFmpeg's av_init_packet did (that call is gone from
// newer releases).
void packet_init(AVPacket* p);
int packet_ref(AVPacket* destination, const AVPacket* source);
int packet_from_data(AVPacket* p, uint8_t* data, int size);
uint8_t* packet_get_side_data(const AVPacket* p, AVPacketSideDataType type, size_t* size);
int packet_grow(AVPacket* p, int grow_by);

bool packet_has_pts(const AVPacket* p);
bool packet_has_dts(const AVPacket* p);
// Neither AV_NOPTS_VALUE nor 0.
bool packet_has_duration(const AVPacket* p);
bool packet_is_key(const AVPacket* p);
// NaN without the stamp or with a time base that is not valid.
double packet_pts_seconds(const AVPacket* p);
double packet_dts_seconds(const AVPacket* p);

// The stamp a mode chooses: 0 pts, 1 dts, 2 pts else dts, 3 dts else pts, 4
// the smaller of both else as 2, 5 the larger of both else as 2. False (t
// unchanged) when the choice has no value or the mode is unknown.
bool packet_timestamp(const AVPacket* p, int64_t& t, uint8_t mode);
// dts to t keeping pts - dts; a lone stamp to t. Nothing for t AV_NOPTS_VALUE.
void packet_move_to_dts(AVPacket* p, int64_t t);
// pts to t, dts to t - max(0, pts - dts); without pts, pts = t and a dts
// becomes min(t, dts).
void packet_move_to_pts(AVPacket* p, int64_t t);
// Both stamps by x seconds in the packet's time base (cut toward zero); false
// for a time base that is not valid, a NaN or a shift with no 64-bit value.
bool packet_shift_seconds(AVPacket* p, double x);

// Attaches the interface to the packet as its opaque_ref (replacing one it
// had): the buffer's data holds the reference, which the buffer's release
// drops. False when memory runs out.
bool packet_attach_interface(AVPacket* p, IInterfacePtr object);
// The interface carried in the packet's opaque_ref (null for an opaque_ref
// attached otherwise), which is then released; false without an opaque_ref.
bool packet_take_interface(AVPacket* p, IInterfacePtr& object);
// packet_take_interface, answering whether the carried object is an I.
template <class I>
bool packet_query_opaque(AVPacket* p, std::shared_ptr<I>& reference) {
  IInterfacePtr object;
  reference.reset();
  if (!packet_take_interface(p, object)) return false;
  reference = std::dynamic_pointer_cast<I>(object);
  return reference != nullptr;
}
// The interface carried in the packet's opaque_ref without releasing it
// (null without one, or for an opaque_ref attached otherwise); the packet is
// unchanged.
IInterfacePtr packet_peek_interface(const AVPacket* p);
// Whether the packet's opaque_ref carries an I (reference receives it); the
// packet keeps it.
template <class I>
bool packet_carries_interface(const AVPacket* p, std::shared_ptr<I>& reference) {
  reference = std::dynamic_pointer_cast<I>(packet_peek_interface(p));
  return reference != nullptr;
}

// ---------------------------------------------------------------------------
// Packet side data in JSON: {"type": name, "size": n, "data": base64}.

// "data" only when the entry holds data.
void side_data_to_json(const AVPacketSideData& entry, nlohmann::ordered_json& o);
// The type from "type"; then, when "data" is valid base64, min(decoded length,
// "size") bytes into the entry's buffer when it holds that many, else the
// buffer is freed and the size set to 0. Never writes past the entry's size.
void side_data_from_json(AVPacketSideData& entry, const nlohmann::ordered_json& o);

}  // namespace qel

// Codec parameters in the system's JSON form, as its hardware-test parameter
// files and encoder settings store them: one object with FFmpeg's field names
// in a fixed order, enumeration values by their stored names, extradata and
// coded side data in base64, the channel layout as an object.
#pragma once

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qel {

// stream is the stream the parameters belong to: FFmpeg releases before 6.1
// keep the frame rate (the stream's average rate) and the coded side data
// there. Without a stream such a release writes the frame rate as 0 and no
// side data, and reads neither.

// Writes the keys into o (an object or null); false when there are no
// parameters or o is another kind of value.
bool codecpar_to_json(const AVCodecParameters* par, const AVStream* stream, nlohmann::ordered_json& o);
// Reads every key back (a missing number reads as 0, a missing text as its
// reader reads an empty text; a missing "ch_layout" leaves the layout as it
// is); false when there are no parameters or o is no object.
bool codecpar_from_json(AVCodecParameters* par, AVStream* stream, const nlohmann::ordered_json& o);

}  // namespace qel

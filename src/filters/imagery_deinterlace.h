// The deinterlacing methods of the picture chain, on whole pictures of 8-bit
// planar YUV or grey formats and of BGRA (as bytes), plane by plane: the
// five-tap low-pass of the picture library, field merging, two bob methods
// and the block-adaptive "X" method. Every routine reads and writes only rows
// inside the planes of both pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/rtl_reflection.h"
#include "picture/qelpicture_base.h"
#include "picture/qelpicture_lowlevel.h"  // deinterlace_format_supported

namespace qel {

enum E_Deinterlace : uint8_t {
  DEINTERLACE_NONE,          // "Never deinterlace"
  DEINTERLACE_FFMEG,         // "Qel": five-tap vertical low-pass on the odd rows
  DEINTERLACE_MERGE_FIELDS,  // each row blended with the row below
  DEINTERLACE_BOB_SIMPLE,    // one field kept, its rows repeated
  DEINTERLACE_BOB_LINEAR,    // one field kept, the other rows interpolated
  DEINTERLACE_X,             // block-adaptive interpolation
};
QEL_ENUM(E_Deinterlace, DEINTERLACE_NONE, DEINTERLACE_FFMEG, DEINTERLACE_MERGE_FIELDS, DEINTERLACE_BOB_SIMPLE,
         DEINTERLACE_BOB_LINEAR, DEINTERLACE_X);

// Runs the mode's method from src into dst (same size and format).
// DEINTERLACE_NONE deep-copies and answers true only for a non-empty source
// of dst's size and format; a mode outside the enumeration answers the same
// without copying. Other modes answer false when the routine fails.
bool deinterlace_picture(const TQelPictureBase& src, TQelPictureBase& dst, E_Deinterlace mode);

// The untranslated display name of a mode ("Qel", "Bob simple", ...); empty
// outside the enumeration.
std::string deinterlace_mode_name(E_Deinterlace mode);
// The same, translated.
std::string deinterlace_mode_display_name(E_Deinterlace mode);

}  // namespace qel

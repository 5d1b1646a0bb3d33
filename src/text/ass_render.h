// libass image lists into pixels: the bounding rectangle of a list and the
// blending of a list into a picture of the system (BGRA, or YUV 4:2:0 with or
// without alpha plane), shared by every form that consumes rendered text.
// The track's own rendering methods (Tass_track in ass_base.h) are defined
// in ass_render_track.cpp.
#pragma once

#include <cstdint>

extern "C" {
#include <ass/ass.h>
}

#include "core/rtl_geometry.h"
#include "picture/qelpicture_base.h"

namespace qel {

// The union of the images' rectangles (dst_x, dst_y, dst_x + w, dst_y + h);
// (INT32_MAX, INT32_MAX, 0, 0) for no images, (0, 0, 0, 0) when every image
// is empty.
TRect32 ass_images_bound_rect(const ASS_Image* images);

// Draws the images (at frame positions) at (dst_x + bound_rect.left,
// dst_y + bound_rect.top) into the caller's picture pixels; bound_rect's
// right and bottom take no part. Every image is clipped to the picture on all
// four sides. With map_alpha a BGRA picture's alpha, or a YUV picture's
// alpha plane, takes the text's coverage; otherwise it is kept. False for no
// list and for a format other than BGRA, YUV 4:2:0 and YUVA 4:2:0 (nothing
// written).
bool blend_ass_images_in_rect(const ASS_Image* images, const TQelPictureBase& picture, const TRect32& bound_rect,
                              bool map_alpha);
// The same over the picture's own rectangle.
bool blend_ass_images(const ASS_Image* images, const TQelPictureBase& picture, bool map_alpha);

// The first event of the track showing at t seconds (IsRenderedAt); false
// and null when none does.
bool find_event_at(ASS_Track* track, double t, ASS_Event*& event);

}  // namespace qel

// The octree colour quantiser: reduces the colours of a BGRA picture, or of a
// palettised subtitle rectangle, to a small palette and rewrites the pixels as
// palette indices. The tree is sixteen-way over B, G, R and A (each level
// takes one bit of every channel), so transparency takes part in the
// clustering. Leaves wait in a min-heap ordered by child count and by a
// weight favouring deep, thinly populated slots; reduction folds the smallest
// into its parent until the palette fits. Pixels whose alpha marks them as
// background (0 in pictures, below 16 in rectangles) are counted apart and
// take palette entry 0, transparent black.
//
// A quantiser serves one picture or rectangle (parse, reduce, build the
// palette, map) and belongs to one caller. The "octree" factory is registered
// as the default quantiser by text_startup.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/U_ColorSpaceConversion.h"
#include "picture/color_base.h"
#include "picture/qelpicture_base.h"

struct AVSubtitleRect;

namespace qel {

class TOctreeColorQuantizer final : public IColorQuantizer {
 public:
  TOctreeColorQuantizer();
  ~TOctreeColorQuantizer() override;
  TOctreeColorQuantizer(const TOctreeColorQuantizer&) = delete;
  TOctreeColorQuantizer& operator=(const TOctreeColorQuantizer&) = delete;

  // Always 0: kept for callers that read it.
  int32_t color_count() const { return fcolor_found; }
  // The number of palette entries the current tree gives, the background
  // entry included.
  int32_t color_redux() const override;

  // Counts every pixel of a BGRA picture (alpha 0: background). The result
  // is one more than the number of palette candidates, 0 when nothing was
  // counted or the picture is not BGRA.
  int32_t ParsePicture(const TQelPictureBase& src);
  // Count colours whatever their alpha.
  void ParsePixel(TBGRA pix);
  void ParseLine(const TBGRA* pix_ptr, int32_t len);
  // Folds candidates until at most max_colors remain. False when max_colors
  // is below 2 or a candidate could not be folded.
  bool Reduce(int32_t max_colors);
  // Sizes pal to color_redux and fills it, most used colour first (after the
  // background entry); the number of entries.
  int32_t BuildPalette(std::vector<TBGRA>& pal);
  // The palette index of a colour after BuildPalette or quantize.
  int32_t GetPaletteIndex(TBGRA pix) const;
  void setDefaultColor(TBGRA color) { fDefault = color; }

  // Parses src, reduces to nb_colors (one of them the background when there
  // is one), writes the palette (4 bytes per entry, B G R A) and one index
  // byte per pixel. False, with the bitmap unwritten, for a picture that is
  // not BGRA or has no visible pixel, or when the palette cannot fit.
  bool quantize(const TQelPictureBase& src, uint8_t* palette_ptr, uint8_t* bitmap_ptr, int32_t bitmap_stride,
                int32_t nb_colors) override;
  // Reduces a palettised bitmap rectangle to four DVD colours in place: the
  // number of entries; 0 when no pixel is visible; -22 for no usable bitmap
  // rectangle; AVERROR_INVALIDDATA when the colours cannot be reduced. The
  // rectangle is unchanged on failure.
  int32_t quantize_dvdsub(AVSubtitleRect* src);

 private:
  struct TNode;
  struct TPoolBlock;

  TNode* new_node(TNode* parent, uint8_t slot, uint8_t depth);
  void count_color(TBGRA pix);
  static bool less(const TNode* a, const TNode* b);
  void heap_put(TNode* node);
  void sift_up(int32_t pos);
  void sift_down(int32_t pos);
  TNode* heap_pop();
  int32_t parse_rect(const AVSubtitleRect& rect);
  // Writes color_redux entries at pal.
  int32_t GetPalette(TBGRA* pal);

  TBGRA fDefault;
  int32_t fcolor_found = 0;
  int32_t flen = 0;  // free node slots left in the current pool block
  // The heap: positions 1 .. fheap_n - 1; fheap_n is 0 until the first entry.
  std::vector<TNode*> fheap;
  int32_t fheap_n = 0;
  TNode* froot = nullptr;
  std::vector<std::unique_ptr<TPoolBlock>> fpool;
  int32_t FBgCount = 0;
};

// A new octree quantiser, without the registry.
IColorQuantizerPtr new_octree_quantizer();

class TOctreequantizerFactory final : public IColorQuantizerFactory {
 public:
  std::string_view getname() const override { return "octree"; }
  bool new_quantizer(IColorQuantizerPtr& quant) override;
};

}  // namespace qel

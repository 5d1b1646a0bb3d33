#include "text/color_quantizer.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace qel {

struct TOctreeColorQuantizer::TNode {
  uint64_t r, g, b, a;  // channel sums of the pixels counted here
  int32_t pix_count;
  int32_t heap_idx;
  std::array<TNode*, 16> kids;
  TNode* parent;
  uint8_t n_kids;
  uint8_t kid_idx;  // slot in the parent
  uint8_t flags;    // bit 0: in the heap
  uint8_t depth;    // 0 for the root and its children ... 7 for the leaves
  int32_t pal_index;
};

namespace {
constexpr int32_t kPoolBlockNodes = 2048;
constexpr int32_t kHeapStep = 1024;
constexpr uint8_t kInHeap = 1;
constexpr int32_t kRectPaletteBytes = 1024;
}  // namespace

// Nodes are carved from zero-filled blocks and freed all at once.
struct TOctreeColorQuantizer::TPoolBlock {
  std::array<TNode, kPoolBlockNodes> nodes{};
};

TOctreeColorQuantizer::TOctreeColorQuantizer() : fDefault(TBGRA::from_color32(0xFFFFFFFFu)) {
  froot = new_node(nullptr, 0, 0);
}

TOctreeColorQuantizer::~TOctreeColorQuantizer() = default;

TOctreeColorQuantizer::TNode* TOctreeColorQuantizer::new_node(TNode* parent, uint8_t slot, uint8_t depth) {
  if (flen == 0) {
    fpool.push_back(std::make_unique<TPoolBlock>());
    flen = kPoolBlockNodes;
  }
  TNode* node = &fpool.back()->nodes[--flen];
  node->parent = parent;
  node->kid_idx = slot;
  node->depth = depth;
  return node;
}

bool TOctreeColorQuantizer::less(const TNode* a, const TNode* b) {
  if (a->n_kids != b->n_kids) return a->n_kids < b->n_kids;
  const uint32_t wa = (static_cast<uint32_t>(a->kid_idx + 1) * static_cast<uint32_t>(a->pix_count)) >> a->depth;
  const uint32_t wb = (static_cast<uint32_t>(b->kid_idx + 1) * static_cast<uint32_t>(b->pix_count)) >> b->depth;
  return wa < wb;
}

void TOctreeColorQuantizer::sift_up(int32_t pos) {
  TNode* node = fheap[pos];
  while (pos > 1 && less(node, fheap[pos / 2])) {
    fheap[pos] = fheap[pos / 2];
    fheap[pos]->heap_idx = pos;
    pos /= 2;
  }
  fheap[pos] = node;
  node->heap_idx = pos;
}

void TOctreeColorQuantizer::sift_down(int32_t pos) {
  TNode* node = fheap[pos];
  while (2 * pos < fheap_n) {
    int32_t child = 2 * pos;
    if (child + 1 < fheap_n && less(fheap[child + 1], fheap[child])) ++child;
    if (!less(fheap[child], node)) break;
    fheap[pos] = fheap[child];
    fheap[pos]->heap_idx = pos;
    pos = child;
  }
  fheap[pos] = node;
  node->heap_idx = pos;
}

void TOctreeColorQuantizer::heap_put(TNode* node) {
  if (node->flags & kInHeap) {
    sift_down(node->heap_idx);
    sift_up(node->heap_idx);
    return;
  }
  node->flags |= kInHeap;
  fheap_n = std::max(fheap_n, 1);
  if (fheap_n >= static_cast<int32_t>(fheap.size()))
    fheap.resize((fheap_n / kHeapStep + 1) * static_cast<size_t>(kHeapStep), nullptr);
  fheap[fheap_n] = node;
  node->heap_idx = fheap_n;
  ++fheap_n;
  sift_up(node->heap_idx);
}

TOctreeColorQuantizer::TNode* TOctreeColorQuantizer::heap_pop() {
  if (fheap_n <= 1) return nullptr;
  TNode* top = fheap[1];
  const int32_t last = fheap_n - 1;
  fheap[1] = fheap[last];
  fheap[last] = nullptr;
  --fheap_n;
  if (fheap_n > 1) {
    fheap[1]->heap_idx = 1;
    sift_down(1);
  }
  top->flags &= static_cast<uint8_t>(~kInHeap);
  top->heap_idx = 0;
  return top;
}

void TOctreeColorQuantizer::count_color(TBGRA pix) {
  TNode* node = froot;
  for (uint8_t level = 0, mask = 128; level < 8; ++level, mask >>= 1) {
    const uint8_t slot = static_cast<uint8_t>((pix.B & mask ? 8 : 0) | (pix.G & mask ? 4 : 0) |
                                              (pix.R & mask ? 2 : 0) | (pix.A & mask ? 1 : 0));
    TNode*& kid = node->kids[slot];
    if (!kid) {
      kid = new_node(node, slot, level);
      ++node->n_kids;
    }
    node = kid;
  }
  node->r += pix.R;
  node->g += pix.G;
  node->b += pix.B;
  node->a += pix.A;
  ++node->pix_count;
  heap_put(node);
}

int32_t TOctreeColorQuantizer::ParsePicture(const TQelPictureBase& src) {
  if (src.pixel_format != AV_PIX_FMT_BGRA || !src.data[0]) return 0;
  for (int32_t y = 0; y < src.height; ++y) {
    const uint8_t* row = src.data[0] + static_cast<intptr_t>(y) * src.linesize[0];
    for (int32_t x = 0; x < src.width; ++x) {
      TBGRA pix;
      std::memcpy(&pix, row + 4 * x, 4);
      if (pix.A == 0) ++FBgCount;
      else count_color(pix);
    }
  }
  return fheap_n;
}

void TOctreeColorQuantizer::ParsePixel(TBGRA pix) { count_color(pix); }

void TOctreeColorQuantizer::ParseLine(const TBGRA* pix_ptr, int32_t len) {
  for (int32_t i = 0; i < len; ++i) count_color(pix_ptr[i]);
}

namespace {

TBGRA rect_palette_entry(const AVSubtitleRect& rect, uint8_t index) {
  uint32_t value;
  std::memcpy(&value, rect.data[1] + 4 * index, 4);
  return TBGRA::from_color32(value);
}

bool usable_bitmap_rect(const AVSubtitleRect& rect) {
  return rect.type == SUBTITLE_BITMAP && rect.data[0] && rect.data[1] && rect.w >= 0 && rect.h >= 0 &&
         (rect.h <= 1 || rect.linesize[0] >= rect.w);
}

}  // namespace

int32_t TOctreeColorQuantizer::parse_rect(const AVSubtitleRect& rect) {
  if (!usable_bitmap_rect(rect)) return AVERROR(EINVAL);
  for (int32_t y = 0; y < rect.h; ++y) {
    const uint8_t* row = rect.data[0] + static_cast<intptr_t>(y) * rect.linesize[0];
    for (int32_t x = 0; x < rect.w; ++x) {
      const TBGRA pix = rect_palette_entry(rect, row[x]);
      if (pix.A < 16) ++FBgCount;
      else count_color(pix);
    }
  }
  return fheap_n;
}

bool TOctreeColorQuantizer::Reduce(int32_t max_colors) {
  const bool result = max_colors >= 2;
  while (fheap_n - 1 > max_colors && fheap_n - 1 > 1) {
    TNode* node = heap_pop();
    TNode* parent = node->parent;
    if (node->n_kids > 0 || !parent) {
      heap_put(node);  // keep the tree and the heap whole
      return false;
    }
    parent->r += node->r;
    parent->g += node->g;
    parent->b += node->b;
    parent->a += node->a;
    parent->pix_count += node->pix_count;
    --parent->n_kids;
    parent->kids[node->kid_idx] = nullptr;
    heap_put(parent);
  }
  return result;
}

int32_t TOctreeColorQuantizer::color_redux() const {
  // The background entry is written even when no other colour was counted.
  return (fheap_n > 1 ? fheap_n - 1 : 0) + (FBgCount > 0 ? 1 : 0);
}

int32_t TOctreeColorQuantizer::GetPalette(TBGRA* pal) {
  std::vector<TNode*> sorted;
  if (fheap_n > 1) sorted.assign(fheap.begin() + 1, fheap.begin() + fheap_n);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TNode* x, const TNode* y) { return x->pix_count > y->pix_count; });
  int32_t index = 0;
  if (FBgCount > 0) pal[index++] = TBGRA::from_color32(0);
  for (TNode* node : sorted) {
    const uint64_t count = static_cast<uint64_t>(node->pix_count);
    node->pal_index = index;
    pal[index++] = TBGRA{static_cast<uint8_t>(node->b / count), static_cast<uint8_t>(node->g / count),
                         static_cast<uint8_t>(node->r / count), static_cast<uint8_t>(node->a / count)};
  }
  return index;
}

int32_t TOctreeColorQuantizer::BuildPalette(std::vector<TBGRA>& pal) {
  pal.assign(static_cast<size_t>(color_redux()), TBGRA{});
  return GetPalette(pal.data());
}

int32_t TOctreeColorQuantizer::GetPaletteIndex(TBGRA pix) const {
  if (FBgCount > 0 && pix.A < 16) return 0;
  const TNode* node = froot;
  for (uint8_t mask = 128; mask != 0; mask >>= 1) {
    const int32_t slot =
        (pix.B & mask ? 8 : 0) | (pix.G & mask ? 4 : 0) | (pix.R & mask ? 2 : 0) | (pix.A & mask ? 1 : 0);
    if (!node->kids[slot]) break;
    node = node->kids[slot];
  }
  return node->pal_index;
}

bool TOctreeColorQuantizer::quantize(const TQelPictureBase& src, uint8_t* palette_ptr, uint8_t* bitmap_ptr,
                                     int32_t bitmap_stride, int32_t nb_colors) {
  if (ParsePicture(src) == 0) return false;
  if (!Reduce(FBgCount > 0 ? nb_colors - 1 : nb_colors)) return false;
  // Checked before writing: palette_ptr has room for nb_colors entries.
  if (color_redux() > nb_colors) return false;
  std::vector<TBGRA> pal(static_cast<size_t>(color_redux()));
  const int32_t count = GetPalette(pal.data());
  std::memcpy(palette_ptr, pal.data(), 4 * static_cast<size_t>(count));
  for (int32_t y = 0; y < src.height; ++y) {
    const uint8_t* row = src.data[0] + static_cast<intptr_t>(y) * src.linesize[0];
    uint8_t* out = bitmap_ptr + static_cast<intptr_t>(y) * bitmap_stride;
    for (int32_t x = 0; x < src.width; ++x) {
      TBGRA pix;
      std::memcpy(&pix, row + 4 * x, 4);
      out[x] = static_cast<uint8_t>(GetPaletteIndex(pix));
    }
  }
  return true;
}

int32_t TOctreeColorQuantizer::quantize_dvdsub(AVSubtitleRect* src) {
  if (!src) return AVERROR(EINVAL);
  const int32_t parsed = parse_rect(*src);
  if (parsed < 1) return parsed;
  if (parsed >= 5 && !Reduce(FBgCount > 0 ? 3 : 4)) return AVERROR_INVALIDDATA;
  if (color_redux() > 4) return AVERROR_INVALIDDATA;
  std::array<TBGRA, 4> pal{};
  const int32_t count = GetPalette(pal.data());
  // The new index of each old palette entry, then the pixels through it.
  std::array<uint8_t, 256> remap{};
  for (int32_t i = 0; i < 256; ++i)
    remap[i] = static_cast<uint8_t>(GetPaletteIndex(rect_palette_entry(*src, static_cast<uint8_t>(i))));
  for (int32_t y = 0; y < src->h; ++y) {
    uint8_t* row = src->data[0] + static_cast<intptr_t>(y) * src->linesize[0];
    for (int32_t x = 0; x < src->w; ++x) row[x] = remap[row[x]];
  }
  std::memset(src->data[1], 0, kRectPaletteBytes);
  std::memcpy(src->data[1], pal.data(), sizeof(pal));
  src->nb_colors = count;
  return count;
}

IColorQuantizerPtr new_octree_quantizer() { return std::make_shared<TOctreeColorQuantizer>(); }

bool TOctreequantizerFactory::new_quantizer(IColorQuantizerPtr& quant) {
  quant = new_octree_quantizer();
  return true;
}

}  // namespace qel

#include "os/iostream_interfaces.h"

#include <algorithm>
#include <limits>

namespace qel {

namespace {

// a.End_Pos < b.Start_Pos <= a.End_Pos + gap + 1, without overflowing.
bool starts_within_gap_after(const TRange& a, const TRange& b, int64_t gap) {
  if (!(a.End_Pos < b.Start_Pos)) return false;
  const uint64_t distance = uint64_t(b.Start_Pos) - uint64_t(a.End_Pos);  // >= 1
  return distance - 1 <= uint64_t(gap);
}

}  // namespace

bool TRange::Merge(const TRange& other, int64_t gap) {
  if (Empty()) {
    *this = other;
    return true;
  }
  if (other.Empty()) return true;
  if (!Inside(other.Start_Pos) && !other.Inside(Start_Pos)) {
    if (gap < 1) return false;
    if (!starts_within_gap_after(*this, other, gap) && !starts_within_gap_after(other, *this, gap)) return false;
  }
  Start_Pos = std::min(Start_Pos, other.Start_Pos);
  End_Pos = std::max(End_Pos, other.End_Pos);
  return true;
}

void Tfile_fragment::set_end_sector(uint64_t e) {
  alloc_len = e > LBA ? static_cast<uint32_t>(e - LBA) : 0;
  Len = int64_t(alloc_len) * kSectorSize;
}

bool Tfile_fragment::IsOverlaping(const Tfile_fragment& other) const {
  if (&other == this) return false;
  return std::max(LBA, other.LBA) < std::min(end_sector(), other.end_sector());
}

bool Tfile_fragment::GetOverlaping(const Tfile_fragment& other, Tfile_fragment& overlap) const {
  if (!IsOverlaping(other)) return false;
  overlap.LBA = std::max(LBA, other.LBA);
  overlap.set_end_sector(std::min(end_sector(), other.end_sector()));
  return true;
}

uint32_t Tfile_fragment::GetOverlapSize(const Tfile_fragment& other) const {
  Tfile_fragment overlap;
  return GetOverlaping(other, overlap) ? overlap.alloc_len : 0;
}

bool Tfile_fragment::exclude(const Tfile_fragment& other, std::vector<Tfile_fragment>& list) const {
  list.clear();
  Tfile_fragment overlap;
  if (!GetOverlaping(other, overlap)) return false;
  if (other.LBA > LBA) {
    Tfile_fragment head;
    head.LBA = LBA;
    head.set_end_sector(other.LBA);
    list.push_back(head);
  }
  if (other.end_sector() < end_sector()) {
    Tfile_fragment tail;
    tail.LBA = static_cast<uint32_t>(overlap.end_sector());
    tail.set_end_sector(end_sector());
    list.push_back(tail);
  }
  return true;
}

TFragment_Array fragments_subtract(const TFragment_Array& a, const TFragment_Array& b) {
  TFragment_Array result = a;
  std::vector<Tfile_fragment> pieces;
  for (const Tfile_fragment& cut : b) {
    size_t i = 0;
    while (i < result.size()) {
      if (!result[i].exclude(cut, pieces)) {
        ++i;
        continue;
      }
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(i));
      result.insert(result.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
      i += pieces.size();
    }
  }
  return result;
}

uint64_t fragments_overlap_size(const TFragment_Array& a, const TFragment_Array& b) {
  uint64_t total = 0;
  for (const auto& x : a)
    for (const auto& y : b) total += x.GetOverlapSize(y);
  return total;
}

bool fragments_overlap(const TFragment_Array& a, const TFragment_Array& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (x.IsOverlaping(y)) return true;
  return false;
}

}  // namespace qel

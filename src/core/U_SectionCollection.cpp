#include "core/U_SectionCollection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qel {

QEL_CLASS_PROPS(TQelSection) {
  return {QEL_PGS(name, name, set_name), QEL_PGS(Kind, Kind, SetKind), QEL_PGS(TimeIn, TimeIn, SetTimeIn),
          QEL_PGS(TimeOut, TimeOut, SetTimeOut)};
}

QEL_CLASS_PROPS(TQelSectionCollection) {
  return {QEL_PGS(BoundaryConflictResolution, BoundaryConflictResolution, SetBoundaryConflictResolution),
          QEL_PGS(LowerBound, LowerBound, SetLowerBound), QEL_PGS(UpperBound, UpperBound, SetUpperBound),
          QEL_PGS(MinSectionSize, MinSectionSize, SetMinSectionSize),
          QEL_PGS(NeedSeekThreshold, NeedSeekThreshold, SetNeedSeekThreshold)};
}

namespace {

// Fixed notation with at most 5 significant digits, shown with 4 decimals and a
// comma as the decimal separator; empty when the value cannot be shown.
std::string format_time(double t) {
  if (!std::isfinite(t)) return {};
  char buf[64];
  const double magnitude = std::fabs(t);
  int integer_digits = magnitude < 1 ? 0 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  if (integer_digits > 5) {
    std::snprintf(buf, sizeof buf, "%.4E", t);
  } else {
    const int decimals = std::min(4, 5 - integer_digits);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, t);
    std::string text = buf;
    if (decimals < 4) {
      if (decimals == 0) text += '.';
      text.append(static_cast<size_t>(4 - decimals), '0');
    }
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
  }
  std::string text = buf;
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

const char* kind_name(ESectionKind kind) {
  switch (kind) {
    case skOther: return "skOther";
    case skKeep: return "skKeep";
    case skCut: return "skCut";
  }
  return "";
}

// Counts the nesting of the setters' neighbour updates.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

// ---------------------------------------------------------------- TQelSection

TQelSectionCollection* TQelSection::Collection() const {
  return dynamic_cast<TQelSectionCollection*>(TCollectionItem::Collection());
}

std::string TQelSection::name() const {
  if (!Fname.empty()) return Fname;
  return "Section #" + std::to_string(Index() + 1);
}

void TQelSection::set_name(const std::string& value) {
  Fname = value == "Section #" + std::to_string(Index() + 1) ? std::string() : value;
}

void TQelSection::SetTimeIn(double x) {
  if (x == FTimeIn) return;
  TQelSectionCollection* c = Collection();
  if (c == nullptr || c->FBoundaryConflictResolution == bcrIgnore || c->restoring_) {
    FTimeIn = x;
    return;
  }
  if (!(x > FTimeOut)) {
    FTimeIn = c->ClampToBounds(x);
  } else {
    switch (c->FBoundaryConflictResolution) {
      case bcrInvert: FTimeIn = c->unbounded() ? x : std::min(x, c->FUpperBound); break;
      case bcrBlock: FTimeIn = FTimeOut - 1; break;
      case bcrPush:
        FTimeIn = c->ClampToBounds(x, 0, 1);
        FTimeOut = FTimeIn + 1;
        break;
      case bcrIgnore: break;
    }
  }
  if (c->FSectionBarMode) return;
  // The neighbour's setter may answer back; a chain longer than the collection
  // cannot settle anything more, so it stops there.
  if (c->setter_depth_ > c->Count() + 2) return;
  DepthGuard guard(c->setter_depth_);
  if (TQelSection* prev = PreviousSection(); prev != nullptr && prev->FTimeOut != FTimeIn)
    prev->SetTimeOut(FTimeIn);
}

void TQelSection::SetTimeOut(double x) {
  if (x == FTimeOut) return;
  TQelSectionCollection* c = Collection();
  if (c == nullptr || c->FBoundaryConflictResolution == bcrIgnore || c->restoring_) {
    FTimeOut = x;
    return;
  }
  if (!(x < FTimeIn)) {
    FTimeOut = c->ClampToBounds(x);
  } else {
    switch (c->FBoundaryConflictResolution) {
      case bcrInvert: FTimeOut = c->unbounded() ? x : std::max(x, c->FLowerBound); break;
      case bcrBlock: FTimeOut = FTimeIn + 1; break;
      case bcrPush:
        FTimeOut = c->unbounded() ? x : std::max(c->FLowerBound + 1, x);
        FTimeIn = FTimeOut - 1;
        break;
      case bcrIgnore: break;
    }
  }
  if (c->FSectionBarMode) return;
  if (c->setter_depth_ > c->Count() + 2) return;
  DepthGuard guard(c->setter_depth_);
  if (TQelSection* next = NextSection(); next != nullptr && next->FTimeIn != FTimeOut)
    next->SetTimeIn(FTimeOut);
}

void TQelSection::SetCenter(double x) {
  TQelSectionCollection* c = Collection();
  if (c == nullptr) return;
  const double d = Center() - x;
  FTimeIn = c->ClampToBounds(FTimeIn - d, 0, 1);
  FTimeOut = c->ClampToBounds(FTimeOut - d, 1, 0);
}

TQelSection* TQelSection::NextSection() const {
  auto* c = TCollectionItem::Collection();
  return c ? dynamic_cast<TQelSection*>(c->Items(Index() + 1)) : nullptr;
}

TQelSection* TQelSection::PreviousSection() const {
  auto* c = TCollectionItem::Collection();
  return c ? dynamic_cast<TQelSection*>(c->Items(Index() - 1)) : nullptr;
}

int TQelSection::Compare(double x) const {
  if (x < FTimeIn) return -1;
  if (x > FTimeOut) return 1;
  return 0;
}

bool TQelSection::Contains(double Time) const {
  if (FTimeIn <= Time && Time < FTimeOut) return true;
  return Time == FTimeOut && NextSection() == nullptr;
}

bool TQelSection::Inside(double iLower, double iUpper) const { return iLower <= FTimeIn && iUpper >= FTimeOut; }

bool TQelSection::Inside(const TQelSection* Section) const {
  return Section != nullptr && Inside(Section->FTimeIn, Section->FTimeOut);
}

bool TQelSection::Intersects(double iLower, double iUpper) const { return iUpper >= FTimeIn && iLower < FTimeOut; }

bool TQelSection::Intersects(const TQelSection* Section) const {
  return Section != nullptr && Intersects(Section->FTimeIn, Section->FTimeOut);
}

bool TQelSection::Next(TQelSection*& Section) const {
  TQelSection* next = NextSection();
  if (next == nullptr) return false;
  Section = next;
  return true;
}

bool TQelSection::Prev(TQelSection*& Section) const {
  TQelSection* prev = PreviousSection();
  if (prev == nullptr) return false;
  Section = prev;
  return true;
}

bool TQelSection::Next(ESectionKind kind, TQelSection*& Section) const {
  TQelSectionCollection* c = Collection();
  if (c == nullptr) return false;
  for (int i = Index() + 1; i < c->Count(); ++i) {
    if (TQelSection* s = c->GetItem(i); s->FKind == kind) {
      Section = s;
      return true;
    }
  }
  return false;
}

bool TQelSection::Prev(ESectionKind kind, TQelSection*& Section) const {
  TQelSectionCollection* c = Collection();
  if (c == nullptr) return false;
  for (int i = Index() - 1; i >= 0; --i) {
    if (TQelSection* s = c->GetItem(i); s->FKind == kind) {
      Section = s;
      return true;
    }
  }
  return false;
}

double TQelSection::GetOffset(ESectionKind Kind) const {
  TQelSectionCollection* c = Collection();
  if (c == nullptr) return 0;
  double offset = 0;
  for (int i = 0; i < Index(); ++i)
    if (const TQelSection* s = c->GetItem(i); s->FKind == Kind) offset += s->Duration();
  return offset;
}

bool TQelSection::RelativeContains(double Time) const {
  return RelativeTimeIn() <= Time && Time <= RelativeTimeOut();
}

void TQelSection::Translate(double Delta, const TQelSectionCollection* ExternaCollection) {
  const TQelSectionCollection* c = ExternaCollection ? ExternaCollection : Collection();
  if (c == nullptr) {
    FTimeIn += Delta;
    FTimeOut += Delta;
    return;
  }
  const double d = Duration();
  if (Delta > 0) {
    FTimeOut = c->unbounded() ? FTimeOut + Delta : std::min(c->FUpperBound, FTimeOut + Delta);
    FTimeIn = FTimeOut - d;
  } else if (Delta < 0) {
    FTimeIn = c->unbounded() ? FTimeIn + Delta : std::max(c->FLowerBound, FTimeIn + Delta);
    FTimeOut = FTimeIn + d;
  }
}

double TQelSection::GetRelativeTime(double x) const {
  if (!(FTimeIn <= x && x <= FTimeOut)) x = FTimeIn;
  if (TQelSectionCollection* c = Collection()) {
    for (int i = 0; i < Index(); ++i)
      if (const TQelSection* s = c->GetItem(i); s->FKind != FKind) x -= s->Duration();
  }
  return x;
}

std::string TQelSection::Desc() const {
  switch (FKind) {
    case skOther: return Fname + " is of other type.";
    case skKeep: return Fname + " is keep kind";
    case skCut: return Fname + " is cut kind";
  }
  return Fname + " UNKNOWN kind";
}

std::string TQelSection::ToString() const {
  try {
    std::string in = format_time(FTimeIn);
    std::string out = format_time(FTimeOut);
    if (in.empty()) in = "Time in error";
    if (out.empty()) out = "Time out error";
    return "Name: " + Fname + "; Kind: " + kind_name(FKind) + "; Time in: " + in + " - Time out: " + out;
  } catch (...) {
    return "Unable to print section";
  }
}

void TQelSection::AssignTo(TCollectionItem& target) const {
  auto* section = dynamic_cast<TQelSection*>(&target);
  if (section == nullptr || section == this) return;
  section->Fname = Fname;
  section->FKind = FKind;
  section->FTimeIn = FTimeIn;
  section->FTimeOut = FTimeOut;
}

// ---------------------------------------------------------------- consolidation

bool DefaultConsolidation(TQelSection& Section) {
  TQelSectionCollection* c = Section.Collection();
  if (c == nullptr) return true;

  // Reordering counts as a change: the caller's walk restarts, so that no
  // section is moved behind the walk's position unchecked.
  bool reordered = false;
  if (c->Count() > 1) {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (int i = 0; i + 1 < c->Count(); ++i) {
        if (c->GetItem(i)->TimeIn() > c->GetItem(i + 1)->TimeIn()) {
          c->GetItem(i)->SetIndex(i + 1);
          swapped = true;
          reordered = true;
        }
      }
    }
  }

  if (c->MinSectionSize() >= std::fabs(Section.Duration())) {
    c->Delete(Section.Index());
    return false;
  }

  bool changed = reordered;
  if (TQelSection* prev = Section.PreviousSection();
      prev != nullptr && prev->TimeOut() == Section.TimeIn() && prev->Kind() == Section.Kind()) {
    Section.SetTime(prev->TimeIn(), Section.TimeOut());
    c->Delete(prev->Index());
    changed = true;
  }
  if (TQelSection* next = Section.NextSection();
      next != nullptr && next->TimeIn() == Section.TimeOut() && next->Kind() == Section.Kind()) {
    Section.SetTime(Section.TimeIn(), next->TimeOut());
    c->Delete(next->Index());
    changed = true;
  }

  // Overlapping neighbours are absorbed whatever their kind. Both new edges are
  // taken before either setter runs: a setter may drag the neighbour's edge along.
  for (TQelSection* prev = Section.PreviousSection(); prev != nullptr && prev->TimeOut() > Section.TimeIn();
       prev = Section.PreviousSection()) {
    const double new_in = std::min(prev->TimeIn(), Section.TimeIn());
    const double new_out = std::max(prev->TimeOut(), Section.TimeOut());
    Section.SetTimeIn(new_in);
    Section.SetTimeOut(new_out);
    c->Delete(prev->Index());
    changed = true;
  }
  for (TQelSection* next = Section.NextSection(); next != nullptr && Section.TimeOut() > next->TimeIn();
       next = Section.NextSection()) {
    const double new_in = std::min(next->TimeIn(), Section.TimeIn());
    const double new_out = std::max(next->TimeOut(), Section.TimeOut());
    Section.SetTimeIn(new_in);
    Section.SetTimeOut(new_out);
    c->Delete(next->Index());
    changed = true;
  }
  return !changed;
}

// ---------------------------------------------------------------- TQelSectionCollection

TQelSectionCollection::TQelSectionCollection(double iLowerBound, double iUpperBound)
    : FLowerBound(iLowerBound), FUpperBound(iUpperBound) {}

double TQelSectionCollection::ClampToBounds(double x, double lower_margin, double upper_margin) const {
  if (unbounded()) return x;
  if (x > FUpperBound - upper_margin) x = FUpperBound - upper_margin;
  if (x < FLowerBound + lower_margin) x = FLowerBound + lower_margin;
  return x;
}

void TQelSectionCollection::SetLowerBound(double x) {
  if (x == FLowerBound) return;
  if (restoring_) {
    FLowerBound = x;
    return;
  }
  if (x < FLowerBound) {
    const double old_bound = FLowerBound;
    FLowerBound = x;
    AddSection(x, old_bound, skKeep);
    return;
  }
  while (Count() > 0) {
    TQelSection* s = First();
    if (x > s->TimeOut()) {
      Delete(0);
      continue;
    }
    if (s->TimeIn() <= x) s->SetTime(x, s->TimeOut());
    break;
  }
  FLowerBound = x;
}

void TQelSectionCollection::SetUpperBound(double x) {
  if (x == FUpperBound) return;
  if (restoring_) {
    FUpperBound = x;
    return;
  }
  if (x < FUpperBound) {
    for (int i = 0; i < Count(); ++i) {
      TQelSection* s = GetItem(i);
      if (s->TimeIn() > x) {
        while (Count() > i) Delete(Count() - 1);
        break;
      }
      if (s->TimeOut() > x) {
        s->SetTime(s->TimeIn(), x);
        while (Count() > i + 1) Delete(Count() - 1);
        break;
      }
    }
  }
  FUpperBound = x;
}

void TQelSectionCollection::SetMinSectionSize(double x) {
  if (x == FMinSectionSize) return;
  FMinSectionSize = x;
  if (!restoring_) FullConsolidation();
}

// The restore clears the sections after the properties and adds the captured
// ones one by one: each new section starts at 0..0, so the setters' rules would
// bend the captured times (a time beyond the other edge, a neighbour dragged).
void TQelSectionCollection::before_load(TsavedClass&) { restoring_ = true; }
void TQelSectionCollection::after_load(TsavedClass&) { restoring_ = false; }

void TQelSectionCollection::SetConsolidate(TConsolidationFunction f) {
  FConsolidationFunction = f;
  if (f != nullptr) FullConsolidation();
}

TQelSection* TQelSectionCollection::AddSection(double iTimeIn, double iTimeOut, ESectionKind iKind) {
  if (iKind == skCut) return AddCut(iTimeIn, iTimeOut);
  RemoveSections(skCut);
  TQelSection* s = Add();
  s->SetKind(iKind);
  if (unbounded())
    s->SetTime(iTimeIn, iTimeOut);
  else
    s->SetTime(std::max(iTimeIn, FLowerBound), std::min(iTimeOut, FUpperBound));
  const double centre = s->Center();
  FullConsolidation();
  return FindFromPosition(centre);
}

TQelSection* TQelSectionCollection::AddCut(double iTimeIn, double iTimeOut) {
  struct ModeRestore {
    TQelSectionCollection& c;
    bool saved;
    ~ModeRestore() { c.FSectionBarMode = saved; }
  } restore{*this, FSectionBarMode};
  FSectionBarMode = true;

  RemoveSections(skCut);
  int i = 0;
  while (i < Count() && !GetItem(i)->Intersects(iTimeIn, iTimeOut)) ++i;
  while (i < Count()) {
    TQelSection* s = GetItem(i);
    if (s->Kind() == skCut) {
      ++i;
      continue;
    }
    if (!s->Intersects(iTimeIn, iTimeOut)) break;
    if (iTimeIn >= s->TimeIn() && s->TimeOut() > iTimeOut) {
      const double old_out = s->TimeOut();
      const ESectionKind kind = s->Kind();
      s->SetTimeOut(iTimeIn);
      InsertSection(iTimeOut, old_out, i + 1, kind);
      break;
    }
    if (iTimeIn <= s->TimeIn() && iTimeOut >= s->TimeOut()) {
      Delete(i);
      continue;
    }
    if (iTimeIn <= s->TimeIn() && s->TimeIn() <= iTimeOut)
      s->SetTimeIn(iTimeOut);
    else if (iTimeIn < s->TimeOut() && s->TimeOut() <= iTimeOut)
      s->SetTimeOut(iTimeIn);
    ++i;
  }

  TQelSection* unused = nullptr;
  FillGapsWith(skCut, true, unused);
  SetSelected(nullptr);
  FullConsolidation();
  for (int k = 0; k < Count(); ++k)
    if (TQelSection* s = GetItem(k); s->Kind() == skCut && s->Intersects(iTimeIn, iTimeOut)) return s;
  return nullptr;
}

TQelSection* TQelSectionCollection::InsertSection(double iTimeIn, double iTimeOut, int index, ESectionKind Kind) {
  TQelSection* s = Add();
  if (unbounded())
    s->SetTime(iTimeIn, iTimeOut);
  else
    s->SetTime(std::max(iTimeIn, FLowerBound), std::min(iTimeOut, FUpperBound));
  s->SetIndex(index);
  s->SetKind(Kind);
  return s;
}

int TQelSectionCollection::RemoveSections(ESectionKind RemoveKind) {
  int removed = 0;
  for (int i = Count() - 1; i >= 0; --i) {
    if (GetItem(i)->Kind() == RemoveKind) {
      Delete(i);
      ++removed;
    }
  }
  return removed;
}

int TQelSectionCollection::FillGapsWith(ESectionKind AddKind, bool ReturnSection, TQelSection*& Section) {
  auto added = [&](TQelSection* s) {
    if (ReturnSection) Section = s;
  };
  if (Count() == 0) {
    TQelSection* s = Add();
    s->SetTime(FLowerBound, FUpperBound);
    s->SetKind(AddKind);
    added(s);
    return 1;
  }
  int count = 0;
  if (First()->TimeIn() > FLowerBound) {
    added(InsertSection(FLowerBound, First()->TimeIn(), 0, AddKind));
    ++count;
  }
  for (int i = 0; i + 1 < Count(); ++i) {
    const TQelSection* a = GetItem(i);
    const TQelSection* b = GetItem(i + 1);
    if (a->TimeOut() != b->TimeIn()) {
      const double gap_in = a->TimeOut();
      const double gap_out = b->TimeIn();
      TQelSection* s = Insert(i + 1);
      s->SetTime(gap_in, gap_out);
      s->SetKind(AddKind);
      added(s);
      ++count;
      ++i;  // skip the new section
    }
  }
  if (FUpperBound > Last()->TimeOut()) {
    added(InsertSection(Last()->TimeOut(), FUpperBound, Count(), AddKind));
    ++count;
  }
  return count;
}

int TQelSectionCollection::FillGapsWith(ESectionKind AddKind) {
  TQelSection* unused = nullptr;
  const int count = FillGapsWith(AddKind, false, unused);
  FullConsolidation();
  return count;
}

bool TQelSectionCollection::FullConsolidation() {
  if (FConsolidationFunction == nullptr) return false;

  for (int i = Count() - 1; i >= 0; --i)
    if (GetItem(i)->TimeIn() > GetItem(i)->TimeOut()) Delete(i);

  TQelSection* selected = GetSelected();
  const bool had_selection = selected != nullptr;
  double sel_in = 0, sel_out = 0;
  int sel_index = -1, sel_count = 0;
  if (had_selection) {
    sel_in = selected->TimeIn();
    sel_out = selected->TimeOut();
    sel_index = selected->Index();
    sel_count = Count();
    if (selected->Kind() == skCut) {
      // A selected cut absorbs the cuts it touches, then is cut again as one piece.
      for (int i = 0; i < Count(); ++i) {
        const TQelSection* s = GetItem(i);
        if (s->Kind() == skCut && s->Intersects(selected)) {
          const double lo = std::min(selected->TimeIn(), s->TimeIn());
          const double hi = std::max(selected->TimeOut(), s->TimeOut());
          selected->SetTimeIn(lo);
          selected->SetTimeOut(hi);
        }
      }
      AddCut(selected->TimeIn(), selected->TimeOut());
    }
  }

  RemoveSections(skCut);

  bool changed = false;
  for (int i = 0; i < Count();) {
    if (!FConsolidationFunction(*GetItem(i))) {
      changed = true;
      i = 0;
    } else {
      ++i;
    }
  }

  TQelSection* unused = nullptr;
  FillGapsWith(skCut, false, unused);

  if (had_selection && GetSelected() == nullptr) {
    if (Count() == sel_count) {
      SetSelected(GetItem(sel_index));
    } else {
      for (int i = 0; i < Count(); ++i) {
        if (GetItem(i)->Intersects(sel_in, sel_out)) {
          SetSelected(GetItem(i));
          break;
        }
      }
    }
  }
  return !changed;
}

double TQelSectionCollection::Duration(ESectionKinds iSectionKinds) const {
  double total = 0;
  for (int i = 0; i < Count(); ++i)
    if (const TQelSection* s = GetItem(i); iSectionKinds.Contains(s->Kind())) total += s->Duration();
  return total;
}

int TQelSectionCollection::KindCount(ESectionKind iKind) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Kind() == iKind) ++n;
  return n;
}

TQelSection* TQelSectionCollection::GetSectionKindNumber(ESectionKind Kind, int Number) const {
  int seen = 0;
  for (int i = 0; i < Count(); ++i) {
    TQelSection* s = GetItem(i);
    if (s->Kind() != Kind) continue;
    if (seen >= Number) return s;
    ++seen;
  }
  return nullptr;
}

void TQelSectionCollection::SetSectionKindNumber(ESectionKind Kind, int Number, const TQelSection& Value) {
  if (TQelSection* s = GetSectionKindNumber(Kind, Number)) Value.AssignTo(*s);
}

TQelSection* TQelSectionCollection::GetSectionByKindAndRelativeTime(ESectionKind Kind, double Time) const {
  for (int i = 0; i < Count(); ++i)
    if (TQelSection* s = GetItem(i); s->Kind() == Kind && s->RelativeContains(Time)) return s;
  return nullptr;
}

void TQelSectionCollection::SetSectionByKindAndRelativeTime(ESectionKind, double, const TQelSection*) {}

TQelSection* TQelSectionCollection::FindFromPosition(double iPosition) const {
  for (int i = 0; i < Count(); ++i)
    if (TQelSection* s = GetItem(i); s->Contains(iPosition)) return s;
  return nullptr;
}

bool TQelSectionCollection::FindFromPosition(double iPosition, TQelSection*& Section) const {
  Section = FindFromPosition(iPosition);
  return Section != nullptr;
}

TQelSection* TQelSectionCollection::FindFromZeroBasedPosition(double& iPosition) const {
  TQelSection* s = nullptr;
  for (int i = 0; i < Count(); ++i) {
    s = GetItem(i);
    if (s->Kind() != skKeep) continue;
    if (s->Duration() > iPosition) break;
    iPosition -= s->Duration();
  }
  if (s != nullptr) iPosition += s->TimeIn();
  return s;
}

bool TQelSectionCollection::AbsoluteToRelativeToSectionKindPosition(double AbsolutePosition,
                                                                    double& RelativePosition) const {
  const TQelSection* found = FindFromPosition(AbsolutePosition);
  if (found == nullptr) return false;
  double cut = 0;
  for (int i = 0; i < found->Index(); ++i)
    if (const TQelSection* s = GetItem(i); s->Kind() == skCut) cut += s->Duration();
  RelativePosition = AbsolutePosition - cut;
  return true;
}

bool TQelSectionCollection::select_section(double& timestamp, double& time_offset, TQelSection*& section) const {
  time_offset = 0;
  for (int i = 0; i < Count(); ++i) {
    section = GetItem(i);
    if (section->Kind() != skKeep) continue;
    // A seek into the last hundredth of a kept piece lands on the next one.
    const double tolerance = timestamp > 0 ? -0.01 : 0.0;
    if (time_offset + tolerance + section->Duration() > timestamp) {
      timestamp = timestamp - time_offset + section->TimeIn();
      time_offset -= section->TimeIn();
      return true;
    }
    time_offset += section->Duration();
  }
  return false;
}

void TQelSectionCollection::MergeWith(const TQelSectionCollection& NextSections) {
  struct Piece {
    double in, out;
    ESectionKind kind;
  };
  // Taken first: the source may be this very collection.
  std::vector<Piece> pieces;
  for (int i = 0; i < NextSections.Count(); ++i) {
    const TQelSection* s = NextSections.GetItem(i);
    pieces.push_back({s->TimeIn(), s->TimeOut(), s->Kind()});
  }
  const double shift = FUpperBound;
  FUpperBound = shift + NextSections.FUpperBound;
  size_t first = 0;
  if (Count() > 0 && !pieces.empty() && Last()->Kind() == pieces[0].kind) {
    Last()->SetTime(Last()->TimeIn(), pieces[0].out + shift);
    first = 1;
  }
  for (size_t k = first; k < pieces.size(); ++k) {
    TQelSection* s = Add();
    s->SetTime(pieces[k].in + shift, pieces[k].out + shift);
    s->SetKind(pieces[k].kind);
  }
  FullConsolidation();
}

void TQelSectionCollection::InvertSections() {
  for (int i = 0; i < Count(); ++i) {
    TQelSection* s = GetItem(i);
    if (s->Kind() == skKeep)
      s->SetKind(skCut);
    else if (s->Kind() == skCut)
      s->SetKind(skKeep);
  }
  FullConsolidation();
}

std::string TQelSectionCollection::ToString() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) text += "; ";
    text += GetItem(i)->ToString();
  }
  return text;
}

void TQelSectionCollection::Assign(const TCollection& source) {
  const auto* other = dynamic_cast<const TQelSectionCollection*>(&source);
  if (other == nullptr || other == this) return;
  FLowerBound = other->FLowerBound;
  FUpperBound = other->FUpperBound;
  FNeedSeekThreshold = other->FNeedSeekThreshold;
  FBoundaryConflictResolution = other->FBoundaryConflictResolution;
  FMinSectionSize = other->FMinSectionSize;
  FEnabled = other->FEnabled;
  FSectionBarMode = other->FSectionBarMode;
  TCollection::Assign(source);
}

}  // namespace qel

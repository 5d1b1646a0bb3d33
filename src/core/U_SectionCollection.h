// Cut sections: the timeline of a media item as consecutive sections that are
// kept, cut or of another kind, kept consistent after every structural change
// (ordered, contiguous, within the bounds; cuts fill every gap). Times are
// seconds as doubles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/U_enhanced_collections.h"
#include "core/loadsave_interfaces.h"

namespace qel {

enum ESectionKind : uint8_t { skOther = 0, skKeep = 1, skCut = 2 };

// Set of section kinds, bit n standing for kind n.
struct ESectionKinds {
  uint8_t bits = 0;
  constexpr ESectionKinds() = default;
  constexpr ESectionKinds(std::initializer_list<ESectionKind> kinds) {
    for (ESectionKind k : kinds) bits |= static_cast<uint8_t>(1u << k);
  }
  // A kind beyond the set's bits (a damaged stored value) is in no set.
  constexpr bool Contains(ESectionKind k) const { return k < 8 && ((bits >> k) & 1u); }
};

// What a time setter does when the new time crosses the section's other edge.
enum EBoundaryConflictResolution : uint8_t { bcrInvert = 0, bcrBlock = 1, bcrPush = 2, bcrIgnore = 3 };

QEL_ENUM(ESectionKind, skOther, skKeep, skCut);
QEL_ENUM(EBoundaryConflictResolution, bcrInvert, bcrBlock, bcrPush, bcrIgnore);

class TQelSection;
class TQelSectionCollection;

// Returns false when it changed the collection (deleted or merged a section).
using TConsolidationFunction = bool (*)(TQelSection& Section);

bool DefaultConsolidation(TQelSection& Section);

// Published: name, Kind, TimeIn, TimeOut (the times written through the setters).
class TQelSection : public TSelectableCollectionItem {
  QEL_CLASS(TQelSection, TSelectableCollectionItem)

 public:
  TQelSection() = default;

  TQelSectionCollection* Collection() const;

  double TimeIn() const { return FTimeIn; }
  double TimeOut() const { return FTimeOut; }
  // Setters honour the collection's bounds, conflict rule and neighbours.
  void SetTimeIn(double x);
  void SetTimeOut(double x);
  // Stores both times with no checks and no neighbour updates.
  void SetTime(double TIn, double Tout) {
    FTimeIn = TIn;
    FTimeOut = Tout;
  }

  ESectionKind Kind() const { return FKind; }
  void SetKind(ESectionKind kind) { FKind = kind; }
  // The user's name, or "Section #<index + 1>" when none was given.
  std::string name() const;
  // The name name() gives a section without one is no name of the user's:
  // a copy made through the published name stays without one (and so keeps
  // the same text).
  void set_name(const std::string& value);
  const std::string& raw_name() const { return Fname; }

  double Duration() const { return FTimeOut - FTimeIn; }
  double Center() const { return (FTimeIn + FTimeOut) / 2; }
  // Moves the section (within the bounds); needs a collection.
  void SetCenter(double x);
  TQelSection* NextSection() const;
  TQelSection* PreviousSection() const;
  // Start and end on the timeline of this section's own kind.
  double RelativeTimeIn() const { return GetRelativeTime(FTimeIn); }
  double RelativeTimeOut() const { return GetRelativeTime(FTimeOut); }

  // -1 before TimeIn, 1 after TimeOut, else 0 (both ends inclusive).
  int Compare(double x) const;
  // TimeIn <= Time < TimeOut; also Time == TimeOut for the last section.
  bool Contains(double Time) const;
  bool Inside(double iLower, double iUpper) const;
  bool Inside(const TQelSection* Section) const;
  bool Intersects(double iLower, double iUpper) const;
  bool Intersects(const TQelSection* Section) const;
  bool Next(TQelSection*& Section) const;
  bool Prev(TQelSection*& Section) const;
  // Nearest later/earlier section of the kind.
  bool Next(ESectionKind kind, TQelSection*& Section) const;
  bool Prev(ESectionKind kind, TQelSection*& Section) const;
  // Total duration of the earlier sections of the kind.
  double GetOffset(ESectionKind Kind) const;
  bool RelativeContains(double Time) const;
  // Moves by Delta keeping the duration, limited by the bounds of
  // ExternaCollection (or of the own collection when it is nullptr).
  void Translate(double Delta, const TQelSectionCollection* ExternaCollection = nullptr);

  std::string Desc() const;
  std::string ToString() const;
  void AssignTo(TCollectionItem& target) const override;

 private:
  double GetRelativeTime(double x) const;

  double FTimeIn = 0;
  double FTimeOut = 0;
  ESectionKind FKind = skKeep;
  std::string Fname;
};

// Published: BoundaryConflictResolution, LowerBound, UpperBound, MinSectionSize,
// NeedSeekThreshold. While the object store restores a collection, the bounds
// and the sections' times are stored as they come, without the conflict rule,
// the neighbour updates or consolidation, so the stored state comes back as it
// was captured.
class TQelSectionCollection : public TGenericCollection<TQelSection>, public ILoadSave_Load {
  QEL_CLASS(TQelSectionCollection, TGenericCollection<TQelSection>)

 public:
  // Equal bounds make the collection unbounded.
  TQelSectionCollection(double iLowerBound = 0, double iUpperBound = 0);

  bool unbounded() const { return FLowerBound == FUpperBound; }
  double LowerBound() const { return FLowerBound; }
  double UpperBound() const { return FUpperBound; }
  void SetLowerBound(double x);
  void SetUpperBound(double x);
  double MinSectionSize() const { return FMinSectionSize; }
  void SetMinSectionSize(double x);
  double NeedSeekThreshold() const { return FNeedSeekThreshold; }
  void SetNeedSeekThreshold(double x) { FNeedSeekThreshold = x; }
  EBoundaryConflictResolution BoundaryConflictResolution() const { return FBoundaryConflictResolution; }
  void SetBoundaryConflictResolution(EBoundaryConflictResolution r) { FBoundaryConflictResolution = r; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  // When on, the time setters leave the neighbouring sections alone.
  bool SectionBarMode() const { return FSectionBarMode; }
  void SetSectionBarMode(bool v) { FSectionBarMode = v; }
  TConsolidationFunction Consolidate() const { return FConsolidationFunction; }
  // Stores the function and, when it is set, consolidates.
  void SetConsolidate(TConsolidationFunction f);
  // Carried and copied only; nothing here invokes it.
  std::function<void()> ChangeEvent;

  // The section containing the new section's centre after consolidation;
  // a cut goes through AddCut.
  TQelSection* AddSection(double iTimeIn, double iTimeOut, ESectionKind iKind);
  // Cuts the range out of the kept material; the first cut section that
  // intersects the range afterwards, or nullptr.
  TQelSection* AddCut(double iTimeIn, double iTimeOut);
  // New section limited to the bounds, moved to index; no consolidation.
  TQelSection* InsertSection(double iTimeIn, double iTimeOut, int index, ESectionKind Kind);
  int RemoveSections(ESectionKind RemoveKind);
  int FillGapsWith(ESectionKind AddKind, bool ReturnSection, TQelSection*& Section);
  // Fills the gaps, then consolidates.
  int FillGapsWith(ESectionKind AddKind);
  // True when the consolidation function changed nothing; false without one.
  bool FullConsolidation();

  double Duration(ESectionKinds iSectionKinds) const;
  int KindCount(ESectionKind iKind) const;
  TQelSection* GetSectionKindNumber(ESectionKind Kind, int Number) const;
  void SetSectionKindNumber(ESectionKind Kind, int Number, const TQelSection& Value);
  TQelSection* GetSectionByKindAndRelativeTime(ESectionKind Kind, double Time) const;
  // The write side of that lookup: changes nothing (a section found by its
  // relative time is changed through the section itself).
  void SetSectionByKindAndRelativeTime(ESectionKind Kind, double Time, const TQelSection* Value);
  TQelSection* FindFromPosition(double iPosition) const;
  bool FindFromPosition(double iPosition, TQelSection*& Section) const;
  // Kept-timeline position to section; iPosition becomes the source time.
  TQelSection* FindFromZeroBasedPosition(double& iPosition) const;
  bool AbsoluteToRelativeToSectionKindPosition(double AbsolutePosition, double& RelativePosition) const;
  // Seek mapping from the kept timeline to source time: timestamp becomes the
  // source time and source time + time_offset gives the kept-timeline time.
  bool select_section(double& timestamp, double& time_offset, TQelSection*& section) const;
  // Appends a following collection, shifted by this collection's old UpperBound.
  void MergeWith(const TQelSectionCollection& NextSections);
  // Turns keeps into cuts and cuts into keeps; other sections stay as they are.
  void InvertSections();

  std::string ToString() const;
  // Copies bounds, settings and sections (not the consolidation function or selection).
  void Assign(const TCollection& source) override;

  // Limits x to the bounds; no limit when unbounded.
  double ClampToBounds(double x, double lower_margin = 0, double upper_margin = 0) const;

  void before_load(TsavedClass& node) override;
  void after_load(TsavedClass& node) override;

 private:
  friend class TQelSection;

  double FLowerBound = 0;
  double FUpperBound = 0;
  double FNeedSeekThreshold = 0;
  EBoundaryConflictResolution FBoundaryConflictResolution = bcrIgnore;
  double FMinSectionSize = 0;
  bool FEnabled = false;
  bool FSectionBarMode = false;
  TConsolidationFunction FConsolidationFunction = DefaultConsolidation;
  int setter_depth_ = 0;  // guards the neighbour-update chain of the setters
  bool restoring_ = false;  // the object store is writing the captured state back
};

}  // namespace qel

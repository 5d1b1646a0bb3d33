// Chapters of a source: a start time as the user sees it, the time in the
// source it came from, a title and whether it is used. The clusters merge the
// chapters of their files into one list on the source's time line; the
// project's chapter lists build on the same records.
#pragma once

#include <string>

#include "core/U_enhanced_collections.h"

namespace qel {

// Published: user_start_time, source_start_time, active, title.
class Tchapter : public TCollectionItem {
  QEL_CLASS(Tchapter, TCollectionItem)

 public:
  Tchapter() = default;

  // Seconds on the source's time line.
  double user_start_time() const { return Fuser_start_time; }
  void set_user_start_time(double value) { Fuser_start_time = value; }
  // Seconds in the file the chapter came from.
  double source_start_time() const { return Fsource_start_time; }
  void set_source_start_time(double value) { Fsource_start_time = value; }
  // Sets the user start time; the source start time follows while both were
  // equal.
  void set_start_time(double value);
  bool active() const { return FActive; }
  void set_active(bool value) { FActive = value; }
  const std::string& title() const { return Ftitle; }
  void set_title(const std::string& value) { Ftitle = value; }

  void AssignTo(TCollectionItem& target) const override;

 private:
  double Fuser_start_time = 0;
  double Fsource_start_time = 0;
  bool FActive = true;
  std::string Ftitle;
};

class TChapter_collection : public TGenericCollection<Tchapter> {
  QEL_CLASS(TChapter_collection, TGenericCollection<Tchapter>)

 public:
  TChapter_collection() = default;

  // Null out of range.
  Tchapter* GetChapter(int index) const { return GetItem(index); }
  // The first chapter whose user start time lies in [lower, upper].
  bool GetChapterInside(Tchapter*& chapter, double lower, double upper) const;
};

}  // namespace qel

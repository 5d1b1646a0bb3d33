// Chapters of a source.
#include "media/mm_chapters.h"

namespace qel {

QEL_CLASS_PROPS(Tchapter) {
  return {QEL_PGS(user_start_time, user_start_time, set_user_start_time),
          QEL_PGS(source_start_time, source_start_time, set_source_start_time),
          QEL_PGS(active, active, set_active), QEL_PGS(title, title, set_title)};
}

QEL_CLASS_PROPS(TChapter_collection) { return {}; }

void Tchapter::set_start_time(double value) {
  if (Fsource_start_time == Fuser_start_time) Fsource_start_time = value;
  Fuser_start_time = value;
}

void Tchapter::AssignTo(TCollectionItem& target) const {
  auto* chapter = dynamic_cast<Tchapter*>(&target);
  if (chapter == nullptr) return;
  chapter->Fuser_start_time = Fuser_start_time;
  chapter->Fsource_start_time = Fsource_start_time;
  chapter->FActive = FActive;
  chapter->Ftitle = Ftitle;
}

bool TChapter_collection::GetChapterInside(Tchapter*& chapter, double lower, double upper) const {
  chapter = nullptr;
  for (int i = 0; i < Count(); ++i) {
    Tchapter* c = GetChapter(i);
    if (c && c->user_start_time() >= lower && c->user_start_time() <= upper) {
      chapter = c;
      return true;
    }
  }
  return false;
}

}  // namespace qel

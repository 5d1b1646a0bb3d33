// Every registered class keeps its published state through the property text
// and the object store; a class that forgot its registration is found out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/U_SectionCollection.h"
#include "core/U_enhanced_collections.h"
#include "core/loadsave_base.h"
#include "core/rtl_classes.h"
#include "core/rtl_stream.h"
#include "core/utils_rtti.h"
#include "rtti_test_types.h"

namespace qel {
namespace {

constexpr int kMaxFillDepth = 4;

// Gives every writable published property a value other than its current one,
// in property order (so bounds written later come out above earlier ones), and
// fills the objects held by class properties, two items of every collection
// and two lines of every string list the same way.
void fill_published_state(TObject& obj, int depth = 0) {
  if (depth > kMaxFillDepth) return;
  const auto& props = obj.ClassInfo()->props();
  for (size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& p = props[i];
    if (p.type == nullptr) continue;
    TValue v = p.read(obj);
    if (v.empty()) continue;
    const TTypeInfo& t = *p.type;
    const auto step = static_cast<int64_t>(i + 1);
    switch (t.kind) {
      case tkInteger:
      case tkInt64:
        write_ordinal(t, v.data(), read_ordinal(t, v.data()) + 3 * step);
        break;
      case tkChar:
      case tkWChar:
        write_ordinal(t, v.data(), 'a' + step);
        break;
      case tkEnumeration:
        if (t.is_boolean) {
          write_ordinal(t, v.data(), read_ordinal(t, v.data()) == 0 ? 1 : 0);
        } else if (!t.enum_values.empty()) {
          const int64_t now = read_ordinal(t, v.data());
          auto it = std::find(t.enum_values.begin(), t.enum_values.end(), now);
          const size_t next = it == t.enum_values.end() ? 0 : (it - t.enum_values.begin() + 1) % t.enum_values.size();
          write_ordinal(t, v.data(), t.enum_values[next]);
        }
        break;
      case tkSet: {
        int64_t all = 0;
        if (t.element != nullptr)
          for (int64_t e : t.element->enum_values) all |= int64_t{1} << e;
        write_ordinal(t, v.data(), read_ordinal(t, v.data()) == all ? 0 : all);
        break;
      }
      case tkFloat:
        write_float(t, v.data(), read_float(t, v.data()) + 1.25 * static_cast<double>(step));
        break;
      case tkLString:
      case tkWString:
      case tkUString:
        v.as<std::string>() = "walk \xC3\xA9 '" + p.name + "'";
        break;
      case tkString:
        rtti_text_to_value(t, "walk " + p.name, v.data());
        break;
      case tkClass:
        if (TObject* held = object_in(t, v.data())) fill_published_state(*held, depth + 1);
        continue;
      default:
        continue;  // records, arrays, interfaces, variants keep their default
    }
    if (p.writable()) p.write(obj, v);
  }
  if (TCollection* col = as_collection(&obj)) {
    for (int k = 0; k < 2; ++k) fill_published_state(*col->Add(), depth + 1);
  } else if (TStringList* list = as_string_list(&obj)) {
    list->Add("first line");
    list->Add("second, with 'quotes'");
  }
}

TEST(PublishedClasses, EveryRegisteredClassRoundTripsThroughTextAndStore) {
  std::set<std::string> walked;
  for (const TClassInfo* cls : registered_classes()) {
    std::unique_ptr<TObject> src = cls->create();
    if (!src) continue;  // abstract, or made only with arguments
    SCOPED_TRACE(cls->name());
    walked.insert(cls->name());
    EXPECT_TRUE(class_registered(*src));
    EXPECT_EQ(src->ClassName(), cls->name());
    fill_published_state(*src);

    // The property text (an object with nothing to write has no text to read).
    const std::string text = published_properties_to_text(src.get());
    std::unique_ptr<TObject> from_text = cls->create();
    if (!cls->props().empty() || as_collection(src.get()) != nullptr) {
      ASSERT_TRUE(published_properties_from_text(from_text.get(), text)) << text;
      EXPECT_TRUE(same_published_properties(src.get(), from_text.get())) << text;
      EXPECT_EQ(published_properties_to_text(from_text.get()), text);
    }

    // The object store in its binary form.
    TLoadSave store;
    store.read_class(cls->name(), 1, src.get());
    TMemoryStream bytes;
    store.SaveToStream(bytes, sst_binary);
    TLoadSave back;
    bytes.SetPosition(0);
    ASSERT_EQ(back.LoadFromStream(bytes), bytes.GetSize());
    std::unique_ptr<TObject> from_store = cls->create();
    ASSERT_TRUE(back.write_class(cls->name(), 1, from_store.get()));
    EXPECT_TRUE(same_published_properties(src.get(), from_store.get())) << published_properties_to_text(from_store.get());
    EXPECT_TRUE(back.same_class(cls->name(), 1, from_store.get()));
    EXPECT_EQ(published_properties_to_text(from_store.get()), text);
  }
  for (const char* name : {"TObject", "TCollectionItem", "TSelectableCollectionItem", "TStringList", "TQelSection",
                           "TQelSectionCollection", "TShape", "TFancyShape", "THolder"})
    EXPECT_EQ(walked.count(name), 1u) << name << " was not walked";
}

TEST(PublishedClasses, CutSectionsPublishWhatTheStoreMustKeep) {
  auto names = [](const TClassInfo* cls) {
    std::vector<std::string> out;
    for (const TPropInfo& p : cls->props()) out.push_back(p.name + (p.writable() ? "" : " (read-only)"));
    return out;
  };
  EXPECT_EQ(names(TQelSection::StaticClassInfo()), (std::vector<std::string>{"name", "Kind", "TimeIn", "TimeOut"}));
  EXPECT_EQ(names(TQelSectionCollection::StaticClassInfo()),
            (std::vector<std::string>{"BoundaryConflictResolution", "LowerBound", "UpperBound", "MinSectionSize",
                                      "NeedSeekThreshold"}));
  EXPECT_TRUE(TQelSectionCollection::StaticClassInfo()->inherits_from(TSelectableCollection::StaticClassInfo()));
  EXPECT_TRUE(TQelSection::StaticClassInfo()->inherits_from(TSelectableCollectionItem::StaticClassInfo()));

  TQelSectionCollection sections(0, 30);
  sections.AddSection(0, 30, skKeep);
  sections.AddCut(10, 12.5);
  sections.GetItem(1)->set_name("Ad break");
  EXPECT_EQ(published_properties_to_text(&sections),
            "(BoundaryConflictResolution=bcrIgnore, LowerBound=0, UpperBound=30, MinSectionSize=0, "
            "NeedSeekThreshold=0, TQelSection#3[ (name='Section #1', Kind=skKeep, TimeIn=0, TimeOut=10), "
            "(name='Ad break', Kind=skCut, TimeIn=10, TimeOut=12.5), "
            "(name='Section #3', Kind=skKeep, TimeIn=12.5, TimeOut=30) ])");
}

// Derives from a registered class but states no registration of its own.
class TForgotten : public TShape {
 public:
  int32_t Extra = 0;
};

TEST(PublishedClasses, AClassWithoutItsRegistrationIsFoundOut) {
  TShape registered;
  EXPECT_TRUE(class_registered(registered));
  TForgotten forgotten;
  EXPECT_FALSE(class_registered(forgotten));
#ifndef NDEBUG
  try {
    forgotten.ClassInfo();
    ADD_FAILURE() << "an unregistered class went unnoticed";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("TForgotten"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("it reports TShape"), std::string::npos) << e.what();
  }
#else
  // Release builds do not check: the object passes for its parent.
  EXPECT_EQ(forgotten.ClassInfo(), TShape::StaticClassInfo());
#endif
}

}  // namespace
}  // namespace qel

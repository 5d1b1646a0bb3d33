// Owned, ordered collections of items with one selected item: the common base
// of the domain collections (cut sections, track-bar marks, titlesets ...).
// The collection owns its items; the selection is a non-owning reference that
// is cleared as soon as its item leaves the collection, so it never dangles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rtl_reflection.h"

namespace qel {

class TCollection;

// One element of a TCollection. Items are created by their collection
// (Add/Insert) and destroyed by it (Delete/Clear or the collection's end).
class TCollectionItem : public TObject {
  QEL_CLASS(TCollectionItem, TObject)

 public:
  TCollectionItem() = default;
  ~TCollectionItem() override = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return collection_; }
  // Position in the collection, -1 without one.
  int Index() const { return collection_ ? index_ : -1; }
  // Moves the item to another position (clamped into the collection).
  void SetIndex(int index);

  // Copies the contents of this item into target; the base copies nothing.
  virtual void AssignTo(TCollectionItem& target) const;

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int index_ = -1;
};

enum class ECollectionNotification { cnAdded, cnDeleting };

// Ordered list of owned items of one item class (given as a factory).
class TCollection : public TObject {
  QEL_CLASS(TCollection, TObject)

 public:
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

  explicit TCollection(ItemFactory item_factory);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // The item at index; nullptr when the index is out of range.
  TCollectionItem* Items(int index) const;

  TCollectionItem* Add();
  // Inserts a new item at index (clamped to 0 .. Count).
  TCollectionItem* Insert(int index);
  // Destroys the item at index; out of range does nothing.
  void Delete(int index);
  // Destroys every item.
  void Clear();
  void Move(int from_index, int to_index);
  // The class of the items the collection creates.
  const TClassInfo* ItemClass() const;

  // Replaces the items by copies of the source's items (each new item copies
  // through the source item's AssignTo).
  virtual void Assign(const TCollection& source);

 protected:
  // Called after an item joined the collection and before it is destroyed.
  virtual void Notify(TCollectionItem& item, ECollectionNotification action);

 private:
  void Renumber(int from_index);

  ItemFactory item_factory_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection that remembers one selected item (or none).
class TSelectableCollection : public TCollection {
  QEL_CLASS(TSelectableCollection, TCollection)

 public:
  using TCollection::TCollection;

  // Clears all items and then the selection.
  void Clear();

  TCollectionItem* Selected() const { return selected_; }
  // Only an item of this collection can be selected; any other item (or
  // nullptr) leaves the collection without a selection, so that the
  // selection can never outlive its item.
  void SetSelected(TCollectionItem* item) {
    selected_ = (item != nullptr && item->Collection() == this) ? item : nullptr;
  }

 protected:
  // Clears the selection when the selected item is about to go.
  void Notify(TCollectionItem& item, ECollectionNotification action) override;

 private:
  TCollectionItem* selected_ = nullptr;  // never owned
};

// An item that can ask and change whether it is its collection's selection.
class TSelectableCollectionItem : public TCollectionItem {
  QEL_CLASS(TSelectableCollectionItem, TCollectionItem)

 public:
  // True when the collection is selectable and selects this item.
  bool Selected() const;
  // True selects this item; false deselects it only when it is the selection.
  // Without a selectable collection both do nothing.
  void SetSelected(bool value);

  // The neighbour by index; false (item untouched) at either end or without a collection.
  bool Next(TCollectionItem*& item) const;
  bool Prev(TCollectionItem*& item) const;
};

// Typed access to a selectable collection of T (T derives from TCollectionItem).
template <class T>
class TGenericCollection : public TSelectableCollection {
 public:
  // Each instance is a class of its own, "TGenericCollection<item class>".
  using inherited = TSelectableCollection;
  static const TClassInfo* StaticClassInfo() {
    static const TClassInfo info("TGenericCollection<" + T::StaticClassInfo()->name() + ">",
                                 typeid(TGenericCollection), inherited::StaticClassInfo(), {},
                                 rtti_detail::factory_of<TGenericCollection>());
    return &info;
  }
  const TClassInfo* ClassInfo() const override { return QEL_CHECKED_CLASS_INFO(StaticClassInfo()); }

  TGenericCollection() : TSelectableCollection([] { return std::make_unique<T>(); }) {}
  explicit TGenericCollection(ItemFactory item_factory)
      : TSelectableCollection(std::move(item_factory)) {}

  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Insert(int index) { return static_cast<T*>(TCollection::Insert(index)); }
  // nullptr when the index is out of range (no error).
  T* GetItem(int index) const { return static_cast<T*>(Items(index)); }
  // Copies value into the stored item at a valid index; otherwise nothing.
  void SetItem(int index, const T& value) {
    if (T* item = GetItem(index); item != nullptr && item != &value) value.AssignTo(*item);
  }
  T* First() const { return GetItem(0); }
  T* Last() const { return GetItem(Count() - 1); }

  virtual T* GetSelected() const { return static_cast<T*>(TSelectableCollection::Selected()); }
  virtual void SetSelected(T* item) { TSelectableCollection::SetSelected(item); }
};

// ---------------------------------------------------------------------------
// Published-property comparison and the one-line property text
// "(Width=5, Enabled=True, Caption='it''s')" with its reader.

class TStringList;

// Equal property by property (floats within 0.0001), collection items pairwise.
bool same_published_properties(TObject* a, TObject* b);
// Adds a line per difference ("changed Width \"1\" -> \"2\"", "added",
// "moved up from 1 to 0" ...) with its object; skips names in exclude. True
// when lines holds at least one line afterwards.
bool compare_objects_report(TObject* a, TObject* b, TStringList& lines, const TStringList* exclude = nullptr,
                            bool stop_at_first = false, bool with_collections = true);
// Adds the name of each property whose value differs (and, when infos is
// given, B's description of that property at the same position); false when
// any is missing.
bool changed_published_properties(TObject* a, TObject* b, TStringList* names,
                                  std::vector<const TPropInfo*>* infos = nullptr);
std::string published_properties_to_text(TObject* obj);
// Reads a text written by published_properties_to_text into obj, from pos up
// to end (pos advances). False on a syntax error or an object without
// published properties; an unknown enumeration or set name raises EConvertError.
bool published_properties_from_text(TObject* obj, const char*& pos, const char* end);
bool published_properties_from_text(TObject* obj, std::string_view text);
// One "name=value" token; on a syntax error name is "Syntax error" and value says why.
bool read_property_token(const char*& pos, const char* end, std::string& name, std::string& value);
// Passes over a group whose "(" was just read, to its matching ")" (outside
// quoted runs, single or double, as the writer quotes strings); leaves pos
// unchanged when the group does not close.
void skip_property_group(const char*& pos, const char* end);

}  // namespace qel

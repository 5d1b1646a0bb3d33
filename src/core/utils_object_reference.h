// Learning when a component goes away. User-interface objects are freed
// explicitly by their owner while services keep plain references to them or
// to interfaces they implement. TComponent tells registered sinks when it is
// destroyed; TComponentFreeNotifier calls an event then, and the interface
// lists drop a member as soon as the component behind it is freed (or, for
// shared objects, as soon as the last owner releases it: members are weak).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace qel {

class TComponent;

// Told while a component is being destroyed. The component is passed for its
// identity: by then only its TComponent part is still alive.
class IFreeNotificationSink {
 public:
  virtual void free_notification(TComponent* component) = 0;

 protected:
  ~IFreeNotificationSink() = default;
};

namespace detail {
// The registrations of one component. It outlives the component, so a sink may
// unregister safely at any time; a sink that unregisters while the component
// is notifying waits until the notification is over.
class TFreeNotifyHub {
 public:
  // False when the component is already gone.
  bool add(IFreeNotificationSink* sink);
  void remove(IFreeNotificationSink* sink);
  void fire(TComponent* component) noexcept;

 private:
  std::recursive_mutex lock_;  // held while notifying, so sinks may unregister from their callback
  std::vector<IFreeNotificationSink*> sinks_;
  bool freed_ = false;
};
using TFreeNotifyHubPtr = std::shared_ptr<TFreeNotifyHub>;
}  // namespace detail

// Base of objects that others watch for their destruction.
class TComponent {
 public:
  TComponent();
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  void FreeNotification(IFreeNotificationSink* sink) { hub_->add(sink); }
  void RemoveFreeNotification(IFreeNotificationSink* sink) { hub_->remove(sink); }
  const detail::TFreeNotifyHubPtr& free_hub() const { return hub_; }

 private:
  detail::TFreeNotifyHubPtr hub_;
};

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Calls its event once when the watched component is freed, then forgets it.
// Used on the main thread, where components are freed.
class TComponentFreeNotifier final : public IFreeNotificationSink {
 public:
  explicit TComponentFreeNotifier(TComponent* client);
  ~TComponentFreeNotifier();
  TComponentFreeNotifier(const TComponentFreeNotifier&) = delete;
  TComponentFreeNotifier& operator=(const TComponentFreeNotifier&) = delete;

  // None for an empty component.
  static std::unique_ptr<TComponentFreeNotifier> CreateFromComponent(TComponent* component, TNotifyEvent event);
  // None unless the object behind the interface is a component.
  template <class I>
  static std::unique_ptr<TComponentFreeNotifier> CreateFromInterface(const std::shared_ptr<I>& intf,
                                                                     TNotifyEvent event) {
    return CreateFromComponent(dynamic_cast<TComponent*>(intf.get()), std::move(event));
  }

  void register_notification(TNotifyEvent event);
  TComponent* client() const;
  bool live() const { return client() != nullptr; }
  // True, with the component, when one is watched and it is a C.
  template <class C>
  bool have_client(C*& out) const {
    out = dynamic_cast<C*>(client());
    return out != nullptr;
  }

  void free_notification(TComponent* component) override;

 private:
  mutable std::mutex lock_;
  TComponent* Fclient = nullptr;
  detail::TFreeNotifyHubPtr hub_;
  TNotifyEvent FNotify;
};

// A thread-safe list of interface references that drops a member when the
// component behind it is freed. Readers take a copy and call members outside
// the lock.
template <class T>
class TInterfacedList : public IFreeNotificationSink {
 public:
  using TPtr = std::shared_ptr<T>;

  TInterfacedList() = default;
  ~TInterfacedList() { clear(); }
  TInterfacedList(const TInterfacedList&) = delete;
  TInterfacedList& operator=(const TInterfacedList&) = delete;

  bool have_interface(const TPtr& intf) const {
    std::shared_lock lock(FMrew);
    return intf && find(intf.get()) != npos;
  }

  // False for an empty reference or one already listed.
  bool register_interface(const TPtr& intf) {
    if (!intf) return false;
    TMember m{intf, intf.get(), dynamic_cast<TComponent*>(intf.get()), nullptr};
    {
      std::unique_lock lock(FMrew);
      prune();
      if (find(m.identity) != npos) return false;
      if (m.component) m.hub = m.component->free_hub();
      FList.push_back(m);
    }
    // Outside our lock: the component may be notifying on another thread. When
    // it was freed meanwhile, the member goes at once.
    if (m.hub && !m.hub->add(this)) free_notification(m.component);
    return true;
  }

  bool unregister_interface(const TPtr& intf) {
    if (!intf) return false;
    TMember removed;
    bool still_watched = false;
    {
      std::unique_lock lock(FMrew);
      const size_t i = find(intf.get());
      if (i == npos) return false;
      removed = FList[i];
      FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
      still_watched = watches(removed.component);
    }
    if (removed.hub && !still_watched) removed.hub->remove(this);
    return true;
  }

  void clear() {
    std::vector<TMember> taken;
    {
      std::unique_lock lock(FMrew);
      taken.swap(FList);
    }
    for (const TMember& m : taken)
      if (m.hub) m.hub->remove(this);
  }

  // A copy of the live members; true when it is not empty.
  bool have_list(std::vector<TPtr>& out) const {
    out = snapshot();
    return !out.empty();
  }
  TPtr getitem(size_t index) const {
    std::vector<TPtr> all = snapshot();
    return index < all.size() ? all[index] : nullptr;
  }
  size_t count() const { return snapshot().size(); }

  void free_notification(TComponent* component) override {
    std::unique_lock lock(FMrew);
    std::erase_if(FList, [&](const TMember& m) { return m.component == component; });
  }

 protected:
  std::vector<TPtr> snapshot() const {
    std::shared_lock lock(FMrew);
    std::vector<TPtr> out;
    out.reserve(FList.size());
    for (const TMember& m : FList)
      if (TPtr p = m.ref.lock()) out.push_back(std::move(p));
    return out;
  }

 private:
  struct TMember {
    std::weak_ptr<T> ref;
    const T* identity = nullptr;
    TComponent* component = nullptr;  // identity only
    detail::TFreeNotifyHubPtr hub;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  // A member counts while its object lives.
  size_t find(const T* identity) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i].identity == identity && !FList[i].ref.expired()) return i;
    return npos;
  }
  bool watches(const TComponent* component) const {
    if (!component) return false;
    for (const TMember& m : FList)
      if (m.component == component) return true;
    return false;
  }
  // Drops members whose shared object is gone (under the write lock).
  void prune() {
    std::erase_if(FList, [](const TMember& m) { return !m.component && m.ref.expired(); });
  }

  mutable std::shared_mutex FMrew;
  std::vector<TMember> FList;
};

// The same contract, enumerable over a copy taken when the enumeration starts,
// so members may be registered or removed meanwhile.
template <class T>
class TComponentsWithInterface : public TInterfacedList<T> {
 public:
  using TPtr = typename TInterfacedList<T>::TPtr;

  class TComponentInterfaceEnumerator {
   public:
    explicit TComponentInterfaceEnumerator(std::vector<TPtr> items) : items_(std::move(items)) {}
    bool MoveNext() { return ++index_ < static_cast<std::ptrdiff_t>(items_.size()); }
    const TPtr& Current() const { return items_.at(static_cast<size_t>(index_)); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

   private:
    std::vector<TPtr> items_;
    std::ptrdiff_t index_ = -1;
  };

  bool have_intfs(std::vector<TPtr>& out) const { return this->have_list(out); }
  std::vector<TPtr> intfs() const { return this->snapshot(); }
  TComponentInterfaceEnumerator GetEnumerator() const { return TComponentInterfaceEnumerator(this->snapshot()); }
};

}  // namespace qel

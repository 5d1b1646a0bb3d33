// A counted reference that threads read and replace concurrently, guarded by
// its own small lock (never held while anything else is called), so that a
// reader never takes the lock of the object that holds the reference.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qel {

template <class T>
class TLogAtomicRef {
 public:
  TLogAtomicRef() = default;
  TLogAtomicRef(const TLogAtomicRef&) = delete;
  TLogAtomicRef& operator=(const TLogAtomicRef&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard guard(lock_);
    return ref_;
  }
  // The previous reference is released by the caller, outside the lock.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard guard(lock_);
    return std::exchange(ref_, std::move(value));
  }
  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }
  // Sets value only while the reference is empty; true when it did.
  bool store_if_empty(std::shared_ptr<T> value) {
    std::lock_guard guard(lock_);
    if (ref_) return false;
    ref_ = std::move(value);
    return true;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> ref_;
};

}  // namespace qel

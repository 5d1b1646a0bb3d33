#include "core/utils_object_reference.h"

#include <algorithm>

namespace qel {
namespace detail {

bool TFreeNotifyHub::add(IFreeNotificationSink* sink) {
  if (!sink) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (freed_) return false;
  if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  return true;
}

void TFreeNotifyHub::remove(IFreeNotificationSink* sink) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::erase(sinks_, sink);
}

void TFreeNotifyHub::fire(TComponent* component) noexcept {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  freed_ = true;
  // One at a time: a sink may unregister others (or itself) from its callback.
  while (!sinks_.empty()) {
    IFreeNotificationSink* sink = sinks_.front();
    sinks_.erase(sinks_.begin());
    try {
      sink->free_notification(component);
    } catch (...) {
      // The component is being destroyed; a failing watcher cannot stop that.
    }
  }
}

}  // namespace detail

TComponent::TComponent() : hub_(std::make_shared<detail::TFreeNotifyHub>()) {}

TComponent::~TComponent() { hub_->fire(this); }

TComponentFreeNotifier::TComponentFreeNotifier(TComponent* client) : Fclient(client) {
  if (client) {
    hub_ = client->free_hub();
    if (!hub_->add(this)) Fclient = nullptr;
  }
}

TComponentFreeNotifier::~TComponentFreeNotifier() {
  if (hub_) hub_->remove(this);
}

std::unique_ptr<TComponentFreeNotifier> TComponentFreeNotifier::CreateFromComponent(TComponent* component,
                                                                                    TNotifyEvent event) {
  if (!component) return nullptr;
  auto notifier = std::make_unique<TComponentFreeNotifier>(component);
  notifier->register_notification(std::move(event));
  return notifier;
}

void TComponentFreeNotifier::register_notification(TNotifyEvent event) {
  std::lock_guard<std::mutex> lock(lock_);
  FNotify = std::move(event);
}

TComponent* TComponentFreeNotifier::client() const {
  std::lock_guard<std::mutex> lock(lock_);
  return Fclient;
}

void TComponentFreeNotifier::free_notification(TComponent* component) {
  TNotifyEvent event;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (component != Fclient) return;
    event = FNotify;
  }
  // The client is forgotten also when the event fails.
  struct TForget {
    TComponentFreeNotifier* self;
    ~TForget() {
      std::lock_guard<std::mutex> lock(self->lock_);
      self->Fclient = nullptr;
    }
  } forget{this};
  if (event) event(component);
}

}  // namespace qel

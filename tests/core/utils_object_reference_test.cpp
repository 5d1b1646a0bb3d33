#include "core/utils_object_reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace qel {
namespace {

class IGreeter {
 public:
  virtual ~IGreeter() = default;
  virtual int id() const = 0;
};

// A component that offers an interface.
class TGreeterControl final : public TComponent, public IGreeter {
 public:
  explicit TGreeterControl(int i) : i_(i) {}
  int id() const override { return i_; }

 private:
  int i_;
};

// A plain shared object, not a component.
class TPlainGreeter final : public IGreeter {
 public:
  int id() const override { return 0; }
};

class TOtherControl final : public TComponent {};

TEST(ComponentFreeNotifier, CallsItsEventOnceThenForgetsTheClient) {
  auto control = std::make_unique<TGreeterControl>(1);
  // Addresses only: the component is gone when they are compared.
  // Kept in a volatile so the address is taken here: GCC 12 sinks the plain
  // conversion past the reset below and then warns of a use after free.
  const volatile std::uintptr_t watched = reinterpret_cast<std::uintptr_t>(static_cast<TComponent*>(control.get()));
  std::vector<std::uintptr_t> senders;
  auto notifier = TComponentFreeNotifier::CreateFromComponent(
      control.get(), [&](TComponent* s) { senders.push_back(reinterpret_cast<std::uintptr_t>(s)); });
  ASSERT_NE(notifier, nullptr);
  EXPECT_TRUE(notifier->live());
  TGreeterControl* as_greeter = nullptr;
  EXPECT_TRUE(notifier->have_client(as_greeter));
  TOtherControl* as_other = nullptr;
  EXPECT_FALSE(notifier->have_client(as_other));

  control.reset();
  EXPECT_EQ(senders, std::vector<std::uintptr_t>{std::uintptr_t{watched}});
  EXPECT_FALSE(notifier->live());
  EXPECT_EQ(notifier->client(), nullptr);
  EXPECT_FALSE(notifier->have_client(as_greeter));
}

TEST(ComponentFreeNotifier, CreationRules) {
  EXPECT_EQ(TComponentFreeNotifier::CreateFromComponent(nullptr, {}), nullptr);
  std::shared_ptr<IGreeter> plain = std::make_shared<TPlainGreeter>();
  EXPECT_EQ(TComponentFreeNotifier::CreateFromInterface(plain, {}), nullptr);
  std::shared_ptr<IGreeter> control = std::make_shared<TGreeterControl>(2);
  auto n = TComponentFreeNotifier::CreateFromInterface(control, {});
  ASSERT_NE(n, nullptr);
  control.reset();  // no event set: just forgotten
  EXPECT_FALSE(n->live());
}

TEST(ComponentFreeNotifier, FailingEventStillForgetsAndNotifierMayDieFirst) {
  auto control = std::make_unique<TGreeterControl>(3);
  auto failing = TComponentFreeNotifier::CreateFromComponent(control.get(), [](TComponent*) {
    throw std::runtime_error("event failed");
  });
  int second_calls = 0;
  auto replaced = TComponentFreeNotifier::CreateFromComponent(control.get(), [](TComponent*) { FAIL(); });
  replaced->register_notification([&](TComponent*) { ++second_calls; });
  auto gone_first = TComponentFreeNotifier::CreateFromComponent(control.get(), [](TComponent*) { FAIL(); });
  gone_first.reset();  // unregisters itself
  control.reset();
  EXPECT_FALSE(failing->live());
  EXPECT_EQ(second_calls, 1);
}

TEST(InterfacedList, RegistersOnceAndDropsFreedComponents) {
  TInterfacedList<IGreeter> list;
  auto a = std::make_shared<TGreeterControl>(1);
  std::shared_ptr<IGreeter> b = std::make_shared<TGreeterControl>(2);
  EXPECT_FALSE(list.register_interface(nullptr));
  EXPECT_TRUE(list.register_interface(a));
  EXPECT_FALSE(list.register_interface(a));
  EXPECT_TRUE(list.register_interface(b));
  EXPECT_EQ(list.count(), 2u);
  EXPECT_TRUE(list.have_interface(a));

  a.reset();  // the component is freed
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.getitem(0), b);
  EXPECT_EQ(list.getitem(1), nullptr);

  EXPECT_TRUE(list.unregister_interface(b));
  EXPECT_FALSE(list.unregister_interface(b));
  std::vector<std::shared_ptr<IGreeter>> copy;
  EXPECT_FALSE(list.have_list(copy));
}

TEST(InterfacedList, MembersAreWeakAndSurviveTheirListAndViceVersa) {
  auto plain = std::make_shared<TPlainGreeter>();
  std::weak_ptr<TPlainGreeter> weak = plain;
  auto control = std::make_unique<TGreeterControl>(5);
  std::shared_ptr<IGreeter> control_ref(std::shared_ptr<IGreeter>{}, control.get());  // non-owning view
  {
    TInterfacedList<IGreeter> list;
    list.register_interface(plain);
    list.register_interface(control_ref);
    plain.reset();
    EXPECT_TRUE(weak.expired());  // the list does not keep it alive
    EXPECT_EQ(list.count(), 0u);  // the non-owning view has no owner either
  }
  control.reset();  // the list is gone; the component must not call it
  SUCCEED();
}

TEST(ComponentsWithInterface, EnumeratesACopy) {
  TComponentsWithInterface<IGreeter> list;
  std::vector<std::shared_ptr<TGreeterControl>> controls;
  for (int i = 1; i <= 3; ++i) {
    controls.push_back(std::make_shared<TGreeterControl>(i));
    list.register_interface(controls.back());
  }
  std::vector<int> seen;
  for (const auto& g : list.GetEnumerator()) {
    seen.push_back(g->id());
    list.clear();  // changing the list while enumerating is allowed
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(list.intfs().empty());

  list.register_interface(controls[0]);
  auto e = list.GetEnumerator();
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.Current()->id(), 1);
  EXPECT_FALSE(e.MoveNext());
}

TEST(InterfacedList, ConcurrentRegistrationWhileComponentsAreFreed) {
  TInterfacedList<IGreeter> list;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<std::shared_ptr<IGreeter>> copy;
    while (!stop) {
      list.have_list(copy);
      for (const auto& g : copy) (void)g->id();
    }
  });
  for (int round = 0; round < 200; ++round) {
    auto c = std::make_shared<TGreeterControl>(round);
    list.register_interface(c);
    if (round % 2) list.unregister_interface(c);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(list.count(), 0u);
}

}  // namespace
}  // namespace qel

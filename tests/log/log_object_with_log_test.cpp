#include "log/log_object_with_log.h"

#include <gtest/gtest.h>

#include "log_test_fakes.h"

namespace qel {
namespace {

using test::ScopedDispatcher;

class Source : public TInterfacedObjectWithLog {
 protected:
  std::string log_class_name() const override { return "TSource"; }
};

class ObjectWithLogTest : public ::testing::Test {
 protected:
  void SetUp() override { set_log_global_root(root); }
  void TearDown() override {
    set_log_global_root(nullptr);
    root->clear();
  }
  std::shared_ptr<TLogRoot> root = test::quiet_root();
};

TEST_F(ObjectWithLogTest, InitFindsOrMakesTheGroupBelowTheRoot) {
  ScopedDispatcher sd;
  auto first = std::make_shared<Source>();
  auto second = std::make_shared<Source>();
  ILogGroupRef a, b;
  EXPECT_TRUE(first->log_group_init(a, "media", nullptr));
  EXPECT_EQ(a->path(), "root.media");
  EXPECT_EQ(sd.d->groups.size(), 1u) << "a new group is committed";
  EXPECT_FALSE(second->log_group_init(b, "media", nullptr));
  EXPECT_EQ(b, a);
  EXPECT_EQ(sd.d->groups.size(), 1u);
  EXPECT_FALSE(first->log_group_init(b, "other", nullptr)) << "an object keeps its first group";
  EXPECT_EQ(b, a);

  auto named = std::make_shared<Source>();
  ILogGroupRef c;
  EXPECT_TRUE(named->log_group_init(c, a));
  EXPECT_EQ(c->path(), "root.media.TSource");

  set_log_global_root(nullptr);
  auto orphan = std::make_shared<Source>();
  EXPECT_FALSE(orphan->log_group_init(c, "x", nullptr));
  EXPECT_EQ(c, nullptr);
}

TEST_F(ObjectWithLogTest, AssignModes) {
  auto obj = std::make_shared<Source>();
  auto without = std::make_shared<Source>();
  const ILogGroupRef g1 = root->new_group("g1");
  const ILogGroupRef g2 = root->new_group("g2");
  EXPECT_TRUE(obj->log_group_assign(g1, ELogGroupAssignMode::if_source_not_null));
  EXPECT_EQ(obj->log_group(), g1);
  EXPECT_FALSE(obj->log_group_assign(without, ELogGroupAssignMode::if_source_not_null));
  EXPECT_EQ(obj->log_group(), g1);
  EXPECT_FALSE(obj->log_group_assign(nullptr, ELogGroupAssignMode::if_target_null));
  EXPECT_FALSE(obj->log_group_assign(g2, ELogGroupAssignMode::if_target_null));
  EXPECT_EQ(obj->log_group(), g1);
  EXPECT_TRUE(without->log_group_assign(obj, ELogGroupAssignMode::if_target_null)) << "from an object with a group";
  EXPECT_EQ(without->log_group(), g1);
  EXPECT_TRUE(obj->log_group_assign(nullptr, ELogGroupAssignMode::replace_always));
  EXPECT_EQ(obj->log_group(), nullptr);
  EXPECT_TRUE(obj->log_group_assign(nullptr, ELogGroupAssignMode::if_target_null)) << "no group, nothing to give";

  obj->set_log_group(g2);
  obj->set_log_group(g1);
  EXPECT_EQ(obj->log_group(), g2) << "the property sets a group only once";
  EXPECT_TRUE(log_group_assign_to(obj, g1, ELogGroupAssignMode::replace_always));
  ILogGroupRef of;
  EXPECT_TRUE(log_group_of(obj, of));
  EXPECT_EQ(of, g1);
}

TEST_F(ObjectWithLogTest, LoggingAndReports) {
  ScopedDispatcher sd;
  auto obj = std::make_shared<Source>();
  ILogEventRef le;
  EXPECT_FALSE(obj->AddLog(LK_INFO, "nowhere", ""));
  EXPECT_FALSE(obj->AddLog(le, LK_INFO, "nowhere", ""));
  EXPECT_EQ(le, nullptr);

  ILogGroupRef g;
  obj->log_group_init(g, "report", nullptr);
  sd.d->events.clear();
  EXPECT_TRUE(obj->AddLog(LK_INFO, "%d items", {2}, ""));
  EXPECT_EQ(sd.d->events.size(), 1u);
  EXPECT_TRUE(obj->AddLog(le, LK_WARNING, "careful", ""));
  EXPECT_EQ(sd.d->events.size(), 1u) << "the le form leaves the commit to the caller";
  EXPECT_FALSE(obj->AddLog(le, LK_DEBUG, "debug", ""));
  EXPECT_EQ(le->parent(), nullptr);

  const std::string report = obj->log_generate_report(false);
  EXPECT_EQ(report, "\n\u251C2 items\n\u251Ccareful\n");
  const std::string html = obj->log_generate_report(true);
  EXPECT_EQ(html.find('\n'), std::string::npos);
  EXPECT_EQ(html, "<br>\u251C2 items<br>\u251Ccareful<br>");
}

TEST_F(ObjectWithLogTest, DestructionSealsAnUncommittedGroup) {
  ScopedDispatcher sd;
  const ILogGroupRef g = TLogGroup::Create("filled");
  g->AddLog(LK_INFO, "x", "");
  sd.d->groups.clear();
  {
    auto obj = std::make_shared<Source>();
    obj->set_log_group(g);
  }
  ASSERT_EQ(sd.d->groups.size(), 1u);
  EXPECT_EQ(sd.d->groups[0], g);
  {
    auto obj = std::make_shared<Source>();
    obj->set_log_group(g);
  }
  EXPECT_EQ(sd.d->groups.size(), 1u) << "a committed group is not dispatched again";
  g->clear();
}

}  // namespace
}  // namespace qel

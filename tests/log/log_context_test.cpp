#include <gtest/gtest.h>

#include <thread>

#include "core/rtl_exceptions.h"
#include "log_test_fakes.h"

namespace qel {
namespace {

using test::ScopedDispatcher;

std::shared_ptr<TLogContext> context_with_uid(uint32_t uid) {
  auto c = TLogContext::Create();
  c->load_from_json(TLogJson{{"uid", uid}});
  return c;
}

std::vector<uint8_t> payload_of(TLogContext& c) {
  TMemoryStream s;
  c.save_to_stream(s, false);
  return s.Bytes();
}

TEST(LogContext, StateHashAndPayloadBytes) {
  auto c = context_with_uid(1);
  EXPECT_EQ(c->state_hash(), 0x811C9DC5u);
  EXPECT_EQ(payload_of(*c), (std::vector<uint8_t>{0x81, 0x80, 0x80, 0x80, 0x08, 0x80, 0x80}));
  c->set_name("job");
  c->add_thread(0x10);
  EXPECT_EQ(c->state_hash(), 0xAB81C12Au);
  EXPECT_EQ(payload_of(*c), (std::vector<uint8_t>{0x81, 0x80, 0x83, 'j', 'o', 'b', 0x80, 0x08, 0x80, 0x81, 0x10,
                                                  0x00, 0x00, 0x00}));
  EXPECT_EQ(context_with_uid(77)->state_hash(), 0x811C9DC5u) << "the uid does not enter the hash";
}

TEST(LogContext, MembershipListsAndThreads) {
  auto c = TLogContext::Create();
  EXPECT_TRUE(c->allowed_thread()) << "no thread listed";
  const auto me = static_cast<uint32_t>(current_thread_id());
  EXPECT_TRUE(c->add_thread(me));
  EXPECT_FALSE(c->add_thread(me));
  EXPECT_TRUE(c->allowed_thread());
  bool other_allowed = true;
  std::thread([&] { other_allowed = c->allowed_thread(); }).join();
  EXPECT_FALSE(other_allowed);
  int owner = 0;
  EXPECT_TRUE(c->add_opaque(&owner));
  EXPECT_FALSE(c->add_opaque(&owner));
  EXPECT_TRUE(c->find_opaque(&owner));
  c->clear();
  EXPECT_FALSE(c->find_opaque(&owner));
  EXPECT_TRUE(c->allowed_thread());
}

TEST(LogContext, BinaryAndJsonRoundTrips) {
  auto c = TLogContext::Create();
  c->set_name("encode");
  c->set_prefix("[enc]");
  c->set_category("video");
  c->add_opaque(reinterpret_cast<void*>(0x1000));
  c->add_thread(42);
  TMemoryStream s;
  c->save_to_stream(s, true);
  s.SetPosition(0);
  TBinLogHeader header;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(header, s, payload));
  ILogContextRef back;
  ASSERT_TRUE(TLogContext::Load(header, &payload, back));
  EXPECT_EQ(back->uid(), c->uid());
  EXPECT_EQ(back->state_hash(), c->state_hash());
  EXPECT_EQ(back->prefix(), "[enc]");

  TLogJson o = TLogJson::object();
  c->save_to_json(o, true);
  ASSERT_TRUE(o.contains("TLogContext"));
  EXPECT_EQ(o["TLogContext"]["opaques"], TLogJson::array({0x1000}));
  auto from_json = TLogContext::Create();
  from_json->load_from_json(o["TLogContext"]);
  EXPECT_EQ(from_json->uid(), c->uid());
  EXPECT_EQ(from_json->state_hash(), c->state_hash());
}

TEST(LogContext, NarrowPointersAndDamagedCounts) {
  // Width 2: each owner is two bytes, zero-extended.
  TMemoryStream narrow(std::vector<uint8_t>{0x85, 0x80, 0x80, 0x80, 0x02, 0x81, 0x34, 0x12, 0x80});
  narrow.SetPosition(0);
  auto c = TLogContext::Create();
  c->load_inner(narrow);
  EXPECT_EQ(c->uid(), 5u);
  EXPECT_TRUE(c->find_opaque(reinterpret_cast<void*>(0x1234)));

  const std::vector<std::vector<uint8_t>> damaged = {
      {0x85, 0x80, 0x80, 0x80, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0x80},  // a huge count of zero-width owners
      {0x85, 0x80, 0x80, 0x80, 0x08, 0x80, 0x0F, 0xFF, 0xFF, 0xFF},  // a huge thread count
      {0x85, 0x80, 0x80, 0x80, 0x08, 0x81, 0x01},                    // an owner cut short
  };
  for (const auto& bytes : damaged) {
    TMemoryStream s(bytes);
    s.SetPosition(0);
    EXPECT_THROW(TLogContext::Create()->load_inner(s), EReadError);
  }
}

TEST(LogContextDictionary, LookupsAndInsertions) {
  ScopedDispatcher sd;
  TLogContextDictionary dict;
  ILogContextRef ctx;
  EXPECT_FALSE(dict.find("", ctx, true));
  EXPECT_FALSE(dict.find("job", ctx, false));
  EXPECT_FALSE(dict.find("job", ctx, true));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->name(), "job");
  EXPECT_EQ(sd.d->contexts, 1);
  ILogContextRef again;
  EXPECT_TRUE(dict.find("job", again, true));
  EXPECT_EQ(again, ctx);
  EXPECT_EQ(sd.d->contexts, 1) << "pushed once";

  ILogContextRef by_uid;
  EXPECT_TRUE(dict.find(ctx->uid(), by_uid));
  EXPECT_EQ(by_uid, ctx);
  EXPECT_FALSE(dict.find(ctx->uid() + 1000, by_uid));
  EXPECT_EQ(by_uid, nullptr);

  auto twin = TLogContext::Create();
  twin->set_name("job");
  EXPECT_TRUE(dict.find(ILogContextRef(twin), true)) << "same content, other uid";
  EXPECT_EQ(dict.Count(), 1);
  auto other = TLogContext::Create();
  other->set_name("other");
  int owner = 0;
  other->add_opaque(&owner);
  EXPECT_FALSE(dict.find(ILogContextRef(other), true));
  EXPECT_EQ(dict.Count(), 2);
  EXPECT_TRUE(dict.find(static_cast<const void*>(&owner), by_uid));
  EXPECT_EQ(by_uid, other);

  EXPECT_FALSE(dict.delete_context(TLogContext::Create()));
  EXPECT_TRUE(dict.delete_context(other));
  EXPECT_FALSE(dict.add(ctx)) << "uid already present";

  TLogJson o = TLogJson::object();
  dict.save_to_json(o);
  TLogContextDictionary loaded;
  loaded.load_from_json(o);
  EXPECT_EQ(loaded.Count(), 1);
  EXPECT_TRUE(loaded.find(ctx->uid(), by_uid));
  EXPECT_EQ(by_uid->name(), "job");
  dict.clear();
  EXPECT_EQ(dict.Count(), 0);
}

TEST(LogContextDictionary, ConcurrentFindOrAddSharesOneContext) {
  ScopedDispatcher sd;
  TLogContextDictionary dict;
  std::vector<ILogContextRef> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { dict.find("shared", got[t], true); });
  for (auto& th : threads) th.join();
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_EQ(sd.d->contexts, 1);
}

TEST(LogCategory, UidPayloadAndRecord) {
  auto cat = TLogCategory::Create("abc");
  EXPECT_EQ(cat->uid(), 0xAE1E997Du);
  TMemoryStream bare;
  cat->save_to_stream(bare, false);
  EXPECT_EQ(bare.Bytes(), (std::vector<uint8_t>{0x08, 0xAE, 0x1E, 0x99, 0x7D, 0x83, 0x61, 0x62, 0x63}));
  TMemoryStream framed;
  cat->save_to_stream(framed, true);
  const std::vector<uint8_t> header(framed.Bytes().begin(), framed.Bytes().begin() + 16);
  EXPECT_EQ(header, (std::vector<uint8_t>{0x6F, 0x29, 0xF8, 0x27, 0x26, 0xFC, 0x68, 0xDC, 0x09, 0x00, 0x00, 0x00,
                                          0xDD, 0x11, 0xFB, 0x15}));
  framed.SetPosition(0);
  TBinLogHeader h;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(h, framed, payload));
  ILogCategoryRef back;
  ASSERT_TRUE(TLogCategory::Load(h, &payload, back));
  EXPECT_EQ(back->uid(), 0xAE1E997Du);
  EXPECT_EQ(back->name(), "abc");
  TLogJson o = TLogJson::object();
  cat->save_to_json(o, false);
  EXPECT_EQ(o.dump(), R"({"uid":2921240957,"name":"abc"})");
}

TEST(LogCategory, EventList) {
  auto cat = TLogCategory::Create("c");
  auto a = TLogEvent::CreateOrphan(LK_INFO);
  auto b = TLogEvent::CreateOrphan(LK_INFO);
  EXPECT_TRUE(cat->add(a));
  EXPECT_FALSE(cat->add(a));
  EXPECT_TRUE(cat->add(b));
  EXPECT_EQ(cat->indexof(b), 1);
  EXPECT_EQ(cat->indexof(TLogEvent::CreateOrphan(LK_INFO)), -1);
  EXPECT_TRUE(cat->remove(a));
  EXPECT_FALSE(cat->remove(a));
  EXPECT_EQ(cat->events(), (std::vector<ILogEventRef>{b}));
}

TEST(LogCategoryDictionary, UpdateEventMovesAndPushesNewCategoriesOnce) {
  ScopedDispatcher sd;
  TLogCategoryDictionary dict;
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  auto f = TLogEvent::CreateOrphan(LK_INFO);
  ILogCategoryRef cat;
  EXPECT_TRUE(dict.update_event(e, "", "A", cat));
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->name(), "A");
  EXPECT_EQ(sd.d->categories, 1);
  ILogCategoryRef same;
  EXPECT_TRUE(dict.update_event(f, "", "A", same));
  EXPECT_EQ(same, cat);
  EXPECT_EQ(sd.d->categories, 1);
  EXPECT_TRUE(dict.update_event(e, "A", "B", cat));
  EXPECT_EQ(dict.Getevents("A"), (std::vector<ILogEventRef>{f}));
  EXPECT_EQ(dict.Getevents("B"), (std::vector<ILogEventRef>{e}));
  EXPECT_FALSE(dict.update_event(e, "B", "B", cat));
  EXPECT_EQ(cat, nullptr);
  EXPECT_TRUE(dict.Getevents("unknown").empty());

  EXPECT_TRUE(dict.remove_event("A", nullptr));
  EXPECT_TRUE(dict.Getevents("A").empty());
  EXPECT_FALSE(dict.remove_event("nope", e));
  EXPECT_EQ(dict.add_category("B", 7)->uid(), log_fnv1a_utf16("B")) << "an existing category keeps its uid";
  EXPECT_EQ(dict.add_category("C", 7)->uid(), 7u);
  EXPECT_EQ(dict.ToStringArray(), (std::vector<std::string>{"A", "B", "C"}));
  ILogCategoryRef by_uid;
  EXPECT_TRUE(dict.find(7u, by_uid));
  EXPECT_EQ(by_uid->name(), "C");
  EXPECT_FALSE(dict.find("D", by_uid, true));
  EXPECT_EQ(by_uid->name(), "D");
  EXPECT_TRUE(dict.find("D", by_uid, false));
  EXPECT_EQ(dict.add_event("", e), nullptr);
  EXPECT_EQ(dict.add_event("E", e)->events(), (std::vector<ILogEventRef>{e}));
  EXPECT_EQ(sd.d->categories, 2) << "only update_event pushes";

  TLogJson o = TLogJson::object();
  dict.save_to_json(o);
  TLogCategoryDictionary loaded;
  loaded.load_from_json(o);
  EXPECT_EQ(loaded.ToStringArray(), dict.ToStringArray());
  dict.clear();
  EXPECT_EQ(dict.count(), 0);
}

TEST(LogCategoryDictionary, EventsRegisterThroughTheProcessWideDictionary) {
  auto dict = std::make_shared<TLogCategoryDictionary>();
  set_log_global_categories(dict);
  auto e = TLogEvent::Create(nullptr, LK_INFO, nullptr, "video");
  EXPECT_EQ(dict->Getevents("video"), (std::vector<ILogEventRef>{e}));
  e->set_category("audio");
  EXPECT_EQ(e->category(), "audio");
  EXPECT_TRUE(dict->Getevents("video").empty());

  auto root = test::quiet_root();
  EXPECT_TRUE(root->AddLog(LK_INFO, "x", "subs"));
  EXPECT_EQ(dict->Getevents("subs").size(), 1u);
  set_log_global_categories(nullptr);
  dict->clear();
  root->clear();
}

}  // namespace
}  // namespace qel

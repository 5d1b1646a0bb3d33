#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/utils_codecs.h"
#include "log_test_fakes.h"

namespace qel {
namespace {


std::vector<uint8_t> le64(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

TEST(LogEventPayload, FreeStandingEventLayout) {
  auto e = TLogEvent::CreateOrphan(LK_HINT, 5);
  TMemoryStream s;
  e->save_to_stream(s, false);
  std::vector<uint8_t> expected;
  // The uid in the signed form: one byte up to 63, two bytes up to 8191.
  const uint32_t uid = e->uid();
  ASSERT_LT(uid, 8192u);
  if (uid < 64) {
    expected.push_back(static_cast<uint8_t>(0x80 | uid));
  } else {
    expected.push_back(static_cast<uint8_t>(0x40 | (uid >> 8)));
    expected.push_back(static_cast<uint8_t>(uid));
  }
  expected.insert(expected.end(), {LK_HINT, 0x87, 0x00, 0x00, 0x00});
  double when = e->when();
  uint64_t when_bits;
  std::memcpy(&when_bits, &when, 8);
  for (uint64_t v : {when_bits, static_cast<uint64_t>(e->ticks()), static_cast<uint64_t>(e->last_ticks())}) {
    const auto b = le64(v);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  expected.push_back(0x85);  // thread id 5, unsigned form
  EXPECT_EQ(s.Bytes(), expected);
}

// A context shared by the payload tests.
const std::shared_ptr<TLogContext>& the_context() {
  static const auto ctx = test::make_context("ctx");
  return ctx;
}

std::shared_ptr<TLogEvent> rich_event(const ILogGroupRef& parent) {
  auto e = TLogEvent::Create(parent, LK_ERROR, the_context(), "");
  e->AddLogText("plain");
  e->AddLogText("%d %s %.1f", {-7, "x", 2.5});
  e->AddLogText("checked", true);
  e->set_file_uri("/media/clip \u00E9.mkv");
  e->set_opaque(reinterpret_cast<void*>(0x1234));
  e->set_extra_data({1, 2, 3, 250});
  e->set_repeat(3, e->ticks() + 99);
  e->chrono_start();
  test::spin_one_tick();
  e->chrono_stop();
  return e;
}

void expect_same_event(const std::shared_ptr<TLogEvent>& a, const std::shared_ptr<TLogEvent>& b) {
  EXPECT_EQ(b->uid(), a->uid());
  EXPECT_EQ(b->log_type(), a->log_type());
  EXPECT_EQ(b->when(), a->when());
  EXPECT_EQ(b->ticks(), a->ticks());
  EXPECT_EQ(b->last_ticks(), a->last_ticks());
  EXPECT_EQ(b->category(), a->category());
  EXPECT_EQ(b->repeat_count(), a->repeat_count());
  EXPECT_EQ(b->thread_id(), a->thread_id());
  EXPECT_EQ(b->opaque(), a->opaque());
  EXPECT_EQ(b->text(), a->text());
  EXPECT_EQ(b->extra_data(), a->extra_data());
  EXPECT_EQ(b->chrono().TotalTime(), a->chrono().TotalTime());
  EXPECT_EQ(b->chrono().StartTime(), a->chrono().StartTime());
  const auto ta = a->text_list(), tb = b->text_list();
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); ++i) {
    EXPECT_EQ(tb[i]->format_string(), ta[i]->format_string());
    EXPECT_EQ(tb[i]->checked(), ta[i]->checked());
    EXPECT_EQ(tb[i]->params().size(), ta[i]->params().size());
  }
}

TEST(LogEventPayload, BinaryRoundTripKeepsUidsForReconnection) {
  auto root = test::quiet_root();
  auto e = rich_event(root);
  TMemoryStream s;
  e->save_to_stream(s, true);
  s.SetPosition(0);
  TBinLogHeader header;
  TMemoryStream payload;
  ASSERT_TRUE(log_bin_read_record(header, s, payload));
  ILogEventRef loaded;
  ASSERT_TRUE(TLogEvent::Load(header, &payload, loaded));
  EXPECT_EQ(payload.GetPosition(), payload.GetSize());
  auto back = std::dynamic_pointer_cast<TLogEvent>(loaded);
  expect_same_event(e, back);
  EXPECT_EQ(back->file_uri(), e->file_uri());
  EXPECT_EQ(back->parent(), nullptr);
  EXPECT_EQ(back->parent_group_uid(), root->uid());
  EXPECT_EQ(back->context(), nullptr);
  EXPECT_EQ(back->context_uid(), the_context()->uid());

  ILogEventRef none;
  header.block_id = log_tag_group();
  EXPECT_FALSE(TLogEvent::Load(header, &payload, none));
  EXPECT_EQ(none, nullptr);
  e->set_parent(nullptr);
}

TEST(LogEventPayload, TruncatedPayloadsRaiseReadErrors) {
  auto e = rich_event(nullptr);
  TMemoryStream s;
  e->save_to_stream(s, false);
  const auto good = s.Bytes();
  for (size_t cut = 0; cut < good.size(); ++cut) {
    TMemoryStream shortened(std::span<const uint8_t>(good.data(), cut));
    shortened.SetPosition(0);
    EXPECT_THROW(TLogEvent::CreateEmpty()->load_inner(shortened), EReadError) << cut;
  }
}

TEST(LogEventPayload, JsonKeysInOrderAndOptionalOnesLeftOut) {
  auto plain = TLogEvent::CreateOrphan(LK_INFO);
  TLogJson o = TLogJson::object();
  plain->save_to_json(o, false);
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "log_type", "when", "when_ticks", "last_ticks", "category",
                                            "texts", "repeat_count", "thread_id", "opaque"}));

  auto root = test::quiet_root();
  auto rich = rich_event(root);
  TLogJson r = TLogJson::object();
  rich->save_to_json(r, false);
  keys.clear();
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"uid", "log_type", "when", "when_ticks", "last_ticks", "context_uid",
                                            "category", "texts", "repeat_count", "thread_id", "opaque", "chrono",
                                            "extra_data", "group_uid"}));
  EXPECT_EQ(r["extra_data"], "AQID+g==");
  EXPECT_EQ(r["group_uid"], root->uid());

  TLogJson wrapped = TLogJson::object();
  plain->save_to_json(wrapped, true);
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_TRUE(wrapped.contains("TLogEvent"));
  rich->set_parent(nullptr);
}

TEST(LogEventPayload, JsonRoundTripInsideATree) {
  auto root = test::quiet_root();
  auto sub = root->new_group("sub");
  root->context_dictionary()->add(the_context());
  auto e = rich_event(sub);
  TLogJson o = TLogJson::object();
  e->save_to_json(o, false);
  e->set_parent(nullptr);

  // The loader reads into an event that already sits below the root.
  auto back = TLogEvent::CreateEmpty();
  back->set_parent(root);
  back->load_from_json(TLogJson::parse(o.dump()));
  expect_same_event(e, back);
  EXPECT_EQ(back->parent(), sub);
  EXPECT_EQ(sub->event_index(back), -1) << "the group's child list is left alone";
  ASSERT_NE(back->context(), nullptr);
  EXPECT_EQ(back->context(), the_context());
  back->set_parent(nullptr);

  // Without a tree the uids are kept for group_connect.
  auto loose = TLogEvent::CreateEmpty();
  loose->load_from_json(o);
  EXPECT_EQ(loose->parent_group_uid(), sub->uid());
  EXPECT_EQ(loose->context_uid(), the_context()->uid());
  EXPECT_TRUE(loose->group_connect(root));
  EXPECT_EQ(loose->parent(), sub);
  root->clear();
}

TEST(LogEventPayload, JsonStopwatchAndExtraDataNeedValidBase64) {
  auto e = TLogEvent::CreateOrphan(LK_INFO);
  e->chrono_start();
  test::spin_one_tick();
  e->chrono_stop();
  TLogJson o = TLogJson::object();
  e->save_to_json(o, false);
  auto target = TLogEvent::CreateEmpty();
  target->set_extra_data({9});
  TLogJson bad = o;
  bad["chrono"] = base64_encode(std::vector<uint8_t>(23, 1));
  bad["extra_data"] = "***";
  target->load_from_json(bad);
  EXPECT_EQ(target->chrono_elapsed_ticks(), 0) << "23 bytes are not a stopwatch";
  EXPECT_TRUE(target->extra_data().empty());
  target->load_from_json(o);
  EXPECT_EQ(target->chrono_elapsed_ticks(), e->chrono_elapsed_ticks());

  auto never_ran = TLogEvent::CreateOrphan(LK_INFO);
  TLogJson n = TLogJson::object();
  never_ran->save_to_json(n, false);
  EXPECT_FALSE(n.contains("chrono"));
  EXPECT_FALSE(n.contains("extra_data"));
}

TEST(LogEventPayload, JsonReaderToleratesMissingAndMistypedKeys) {
  auto e = TLogEvent::CreateEmpty();
  e->load_from_json(TLogJson::parse(R"({"uid":"x","log_type":99,"texts":{"a":1},"when":[1]})"));
  EXPECT_EQ(e->uid(), 0u);
  EXPECT_EQ(e->log_type(), LK_UNDEFINED);
  EXPECT_TRUE(e->no_text());
  EXPECT_EQ(e->when(), 0.0);
}

// The independent reader in tests/log/qel_binlog.py checks a stream of many
// events record by record, and must notice one flipped bit.
TEST(LogBinaryStream, IndependentReaderValidatesEveryRecord) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  const auto dir = std::filesystem::temp_directory_path() / ("qel_binlog_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "events.qbl";

  TMemoryStream file;
  log_bin_write_magic(file);
  auto root = test::quiet_root();
  // One record of each other class, which the reader checks field by field as well.
  root->save_to_stream(file, true);
  const auto sub = std::dynamic_pointer_cast<TLogGroup>(root->new_group("sub"));
  sub->save_to_stream(file, true);
  TLogCategory::Create("video")->save_to_stream(file, true);
  auto ctx = test::make_context("ctx");
  ctx->add_thread(7);
  ctx->save_to_stream(file, true);
  TLogTextFormatEntry::Create()->LocalisedStore("%s", {"alone"})->save_to_stream(file, true);
  for (int i = 0; i < 10000; ++i) {
    auto e = TLogEvent::Create(i % 3 == 0 ? root : nullptr, static_cast<Tlog_kind>(i % 14), nullptr, "");
    if (i % 2) e->AddLogText("event %d of %s", {i, "many"});
    if (i % 5 == 0) e->AddLogText("flag", i % 10 == 0);
    if (i % 7 == 0) e->set_file_uri("/tmp/f" + std::to_string(i));
    if (i % 11 == 0) e->set_extra_data(std::vector<uint8_t>(static_cast<size_t>(i % 300), 0xAB));
    if (i % 13 == 0) e->AddLogText("%s %d %x %.3f %s", {TVarRec::AnsiString("a"), TVarRec::Int64(-i), i, 1.5,
                                                        TVarRec::Variant("v")});
    e->save_to_stream(file, true);
    e->set_parent(nullptr);
  }
  auto write = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const auto reader = (std::filesystem::path(QEL_TEST_DATA_DIR).parent_path() / "log" / "qel_binlog.py");
  const std::string command =
      "python3 '" + reader.string() + "' check '" + path.string() + "' --events 10000 > /dev/null";
  write(file.Bytes());
  EXPECT_EQ(std::system(command.c_str()), 0);

  std::vector<uint8_t> damaged = file.Bytes();
  damaged[damaged.size() / 2] ^= 0x10;
  write(damaged);
  EXPECT_NE(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
  root->clear();
}

}  // namespace
}  // namespace qel

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/rtl_classes.h"
#include "core/rtl_exceptions.h"
#include "filter_test_types.h"
#include "filters/U_FilteringBase.h"

namespace qel {
namespace {

Tprobe_filter* probe(Tfilter_chain& chain, int order) {
  Tfilter_base* f = nullptr;
  chain.find(Tprobe_filter::StaticClassInfo(), f, order);
  return static_cast<Tprobe_filter*>(f);
}

template <class F>
F* first_of(Tfilter_chain& chain) {
  Tfilter_base* f = nullptr;
  chain.find(F::StaticClassInfo(), f);
  return static_cast<F*>(f);
}

struct FilledChain {
  Tprobe_chain chain;
  FilledChain() { fill_probe_chain(chain); }
};

TEST(FilterChain, FreshChainTextHasEverySectionInChainOrder) {
  FilledChain c;
  EXPECT_EQ(
      "(padding_method='', final_width=0, final_display_aspect_ratio=0);\r\n"
      "filter.probe#0(level=0, colour=0, ratio=1, caption='', mode=pmFast, flags=, style(size=10, face='Sans'), "
      "knots(TProbeKnot#0[  ]));\r\n"
      "filter.probe#1(level=0, colour=0, ratio=1, caption='', mode=pmFast, flags=, style(size=10, face='Sans'), "
      "knots(TProbeKnot#0[  ]));\r\n"
      "filter.video_watermark#0(image='');\r\n"
      "filter.one#0(pitch=0);\r\n"
      "filter.bare#0()",
      c.chain.GetConfig());
  Tfilter_chain generic;
  EXPECT_EQ("()", generic.GetConfig());
}

// Each row changes a chain; its text read into a fresh chain gives the same
// text back, and the fresh chain holds the value.
TEST(FilterChain, ConfigurationTextRoundTripsEveryPropertyKind) {
  struct Row {
    const char* what;
    std::function<void(Tprobe_chain&)> set;
    const char* in_text;  // a piece the written text must hold
    std::function<void(Tprobe_chain&)> check;
    bool extra_tone = false;  // both chains end with a second tone filter
  };
  const Row rows[] = {
      {"integer", [](Tprobe_chain& c) { probe(c, 0)->set_level(-7); }, "level=-7",
       [](Tprobe_chain& c) { EXPECT_EQ(-7, probe(c, 0)->level()); }},
      {"unsigned above 2^31", [](Tprobe_chain& c) { probe(c, 0)->set_colour(4294967294u); }, "colour=4294967294",
       [](Tprobe_chain& c) { EXPECT_EQ(4294967294u, probe(c, 0)->colour()); }},
      {"16/9 exact", [](Tprobe_chain& c) { probe(c, 0)->set_ratio(16.0 / 9); }, "ratio=1.7777777777777777",
       [](Tprobe_chain& c) { EXPECT_EQ(16.0 / 9, probe(c, 0)->ratio()); }},
      {"quote doubled", [](Tprobe_chain& c) { probe(c, 0)->set_caption("a'b"); }, "caption='a''b'",
       [](Tprobe_chain& c) { EXPECT_EQ("a'b", probe(c, 0)->caption()); }},
      {"enumeration", [](Tprobe_chain& c) { probe(c, 0)->set_mode(pmBest); }, "mode=pmBest",
       [](Tprobe_chain& c) { EXPECT_EQ(pmBest, probe(c, 0)->mode()); }},
      {"one-member set", [](Tprobe_chain& c) { probe(c, 0)->set_flags(TProbeFlags{}.add(pfItalic)); },
       "flags=pfItalic, ", [](Tprobe_chain& c) { EXPECT_EQ(TProbeFlags{}.add(pfItalic), probe(c, 0)->flags()); }},
      {"several-member set",
       [](Tprobe_chain& c) { probe(c, 1)->set_flags(TProbeFlags{}.add(pfBold).add(pfUnderline)); },
       "flags='pfBold,pfUnderline'",
       [](Tprobe_chain& c) { EXPECT_EQ(TProbeFlags{}.add(pfBold).add(pfUnderline), probe(c, 1)->flags()); }},
      {"nested object",
       [](Tprobe_chain& c) {
         probe(c, 0)->style()->size = 14;
         probe(c, 0)->style()->face = "Serif";
       },
       "style(size=14, face='Serif')",
       [](Tprobe_chain& c) {
         EXPECT_EQ(14, probe(c, 0)->style()->size);
         EXPECT_EQ("Serif", probe(c, 0)->style()->face);
       }},
      {"collection",
       [](Tprobe_chain& c) {
         TProbeKnot* k = probe(c, 0)->knots()->Add();
         k->GaindB = 15;
         k->LeveldB = -60;
         k = probe(c, 0)->knots()->Add();
         k->GaindB = -30;
       },
       "knots(TProbeKnot#2[ (GaindB=15, LeveldB=-60), (GaindB=-30, LeveldB=0) ])",
       [](Tprobe_chain& c) {
         ASSERT_EQ(2, probe(c, 0)->knots()->Count());
         EXPECT_EQ(-60, probe(c, 0)->knots()->GetItem(0)->LeveldB);
         EXPECT_EQ(-30, probe(c, 0)->knots()->GetItem(1)->GaindB);
       }},
      {"second filter of a class", [](Tprobe_chain& c) { probe(c, 1)->set_level(9); }, "filter.probe#1(level=9",
       [](Tprobe_chain& c) {
         EXPECT_EQ(0, probe(c, 0)->level());
         EXPECT_EQ(9, probe(c, 1)->level());
       }},
      {"chain's own group",
       [](Tprobe_chain& c) {
         c.padding_method = "PAD_BLACK";
         c.final_width = 720;
         c.final_display_aspect_ratio = 16.0 / 9;
       },
       "(padding_method='PAD_BLACK', final_width=720, final_display_aspect_ratio=1.7777777777777777);",
       [](Tprobe_chain& c) {
         EXPECT_EQ("PAD_BLACK", c.padding_method);
         EXPECT_EQ(720, c.final_width);
         EXPECT_EQ(16.0 / 9, c.final_display_aspect_ratio);
       }},
      // Parentheses inside the chain's own strings do not end its group.
      {"parentheses in a string of the chain's group",
       [](Tprobe_chain& c) {
         c.padding_method = "(c) 'x' )";
         probe(c, 0)->set_level(8);
       },
       "(padding_method='(c) ''x'' )', ",
       [](Tprobe_chain& c) {
         EXPECT_EQ("(c) 'x' )", c.padding_method);
         EXPECT_EQ(8, probe(c, 0)->level());
       }},
      // A filter without published properties in front does not stop the
      // sections behind it.
      {"after a filter without properties",
       [](Tprobe_chain& c) { static_cast<Ttone_filter*>(c.getfilter(5))->pitch = 3; },
       "filter.bare#0();\r\nfilter.one#1(pitch=3)",
       [](Tprobe_chain& c) { EXPECT_EQ(3, static_cast<Ttone_filter*>(c.getfilter(5))->pitch); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FilledChain src, back;
    if (row.extra_tone) {
      src.chain.Add(std::make_unique<Ttone_filter>());
      back.chain.Add(std::make_unique<Ttone_filter>());
    }
    row.set(src.chain);
    const std::string text = src.chain.GetConfig();
    EXPECT_NE(std::string::npos, text.find(row.in_text)) << text;
    back.chain.SetConfig(text);
    EXPECT_EQ(text, back.chain.GetConfig());
    row.check(back.chain);
  }
}

// Texts read into a fresh chain, and what they change.
TEST(FilterChain, SetConfigReadsSectionsByTheirRules) {
  struct Row {
    const char* text;
    std::function<void(Tprobe_chain&)> check;
  };
  const Row rows[] = {
      {"filter.probe#0(ratio='1,5')", [](Tprobe_chain& c) { EXPECT_EQ(1.5, probe(c, 0)->ratio()); }},
      {"filter.probe#0(ratio=1.33333)",
       [](Tprobe_chain& c) {
         EXPECT_EQ(1.33333, probe(c, 0)->ratio());
         EXPECT_NE(std::string::npos, probe(c, 0)->config().find("ratio=1.33333,"));
       }},
      // Older texts hold floats with five decimals; they still read.
      {"filter.probe#0(ratio=1.77778)", [](Tprobe_chain& c) { EXPECT_EQ(1.77778, probe(c, 0)->ratio()); }},
      {"filter.picture_watermark#0(image='logo.png')",
       [](Tprobe_chain& c) { EXPECT_EQ("logo.png", first_of<Tvideo_watermark_filter>(c)->image); }},
      {"filter.video_watermark#0(image='a.png')",
       [](Tprobe_chain& c) { EXPECT_EQ("a.png", first_of<Tvideo_watermark_filter>(c)->image); }},
      // A section naming nothing is passed over whole, nested groups and
      // parentheses in double quotes included.
      {"();\r\nfilter.nothing#0(level=1, inner(level=2, deeper(x=\"(\")), y=')');\r\nfilter.probe#0(level=5)",
       [](Tprobe_chain& c) {
         EXPECT_EQ(5, probe(c, 0)->level());
         EXPECT_EQ(0, probe(c, 1)->level());
       }},
      {"", [](Tprobe_chain& c) { EXPECT_EQ(FilledChain().chain.GetConfig(), c.GetConfig()); }},
      // A section name matches the first filter whose name begins with it.
      {"filter.probe(level=3)", [](Tprobe_chain& c) { EXPECT_EQ(3, probe(c, 0)->level()); }},
      {"filter.Probe#0(level=3)", [](Tprobe_chain& c) { EXPECT_EQ(0, probe(c, 0)->level()); }},
      {"filter.probe#1(level=4)",
       [](Tprobe_chain& c) {
         EXPECT_EQ(0, probe(c, 0)->level());
         EXPECT_EQ(4, probe(c, 1)->level());
       }},
      // The first group is the chain's, whatever name stands before it.
      {"head(final_width=640)", [](Tprobe_chain& c) { EXPECT_EQ(640, c.final_width); }},
      // A syntax error stops quietly; what came before it stays.
      {"filter.probe#0(level=5, caption=x!y);\r\nfilter.probe#1(level=7)",
       [](Tprobe_chain& c) {
         EXPECT_EQ(5, probe(c, 0)->level());
         EXPECT_EQ("", probe(c, 0)->caption());
         EXPECT_EQ(0, probe(c, 1)->level());
       }},
      // ";" inside a group ends the reading.
      {"filter.probe#0(caption=a, level=5; filter.probe#1(level=7)",
       [](Tprobe_chain& c) {
         EXPECT_EQ("a", probe(c, 0)->caption());
         EXPECT_EQ(0, probe(c, 0)->level());
         EXPECT_EQ(0, probe(c, 1)->level());
       }},
      {"filter.probe#0(level=eight, caption=ok)",
       [](Tprobe_chain& c) {
         EXPECT_EQ(0, probe(c, 0)->level());
         EXPECT_EQ("ok", probe(c, 0)->caption());
       }},
      {"filter.probe#0(style(size=20))", [](Tprobe_chain& c) { EXPECT_EQ(20, probe(c, 0)->style()->size); }},
      {"filter.probe#0(level=1", [](Tprobe_chain& c) { EXPECT_EQ(0, probe(c, 0)->level()); }},
      {"filter.nothing#0(level=1", [](Tprobe_chain& c) { EXPECT_EQ(0, probe(c, 0)->level()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FilledChain c;
    c.chain.SetConfig(row.text);
    EXPECT_EQ(5, c.chain.count());
    row.check(c.chain);
  }
}

TEST(FilterChain, PoolCreatesFiltersTheChainLacks) {
  FilledChain c;
  c.chain.getfilter(0)->set_Enabled(false);
  // "#" and up to seven characters after it are cut from the section name.
  c.chain.SetConfig("filter.sampler#3(rate=7);\r\nfilter.sampler#0(rate=8)");
  ASSERT_EQ(6, c.chain.count());
  auto* made = dynamic_cast<Tsampler*>(c.chain.getfilter(5));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(8, made->rate);  // the second section matched the filter made by the first
  EXPECT_TRUE(made->Enabled());
  EXPECT_EQ(&c.chain, made->Owner());
  EXPECT_EQ("filter.sampler#0", made->friendly_name());

  // Names ending in "_filter" can only be matched, not made; a chain without
  // a pool makes nothing.
  Tprobe_chain empty;
  empty.SetConfig("filter.probe#0(level=1);filter.sampler#0(rate=2)");
  ASSERT_EQ(1, empty.count());
  EXPECT_EQ(2, static_cast<Tsampler*>(empty.getfilter(0))->rate);
  Tfilter_chain plain;
  plain.SetConfig("filter.sampler#0(rate=2)");
  EXPECT_EQ(0, plain.count());
}

TEST(FilterChain, PoolRegistersEachClassOnceAndFindsByName) {
  Tfilter_pool pool;
  EXPECT_EQ(0, pool.register_filter<Tsampler>());
  EXPECT_EQ(1, pool.register_filter<Tprobe_filter>());
  EXPECT_EQ(0, pool.register_filter<Tsampler>());
  EXPECT_EQ(2, pool.count());
  EXPECT_EQ(Tsampler::StaticClassInfo(), pool.find_filter("TSAMPLER"));
  EXPECT_EQ(Tsampler::StaticClassInfo(), pool.find_filter("sampler"));
  EXPECT_EQ(Tprobe_filter::StaticClassInfo(), pool.find_filter("probe_filter"));
  EXPECT_EQ(nullptr, pool.find_filter("probe"));
  EXPECT_EQ(nullptr, pool.create_filter("nothing"));
  std::unique_ptr<Tfilter_base> made = pool.create_filter("Tprobe_filter");
  ASSERT_NE(nullptr, made);
  EXPECT_EQ("Tprobe_filter", made->ClassName());
}

TEST(FilterChain, UnknownEnumerationNameRaisesWithTheLockReleased) {
  FilledChain c;
  EXPECT_THROW(c.chain.SetConfig("filter.probe#0(level=2, mode=pmNope);\r\nfilter.probe#1(level=3)"), EConvertError);
  EXPECT_THROW(c.chain.SetConfig("filter.probe#1(flags='pfBold,pfNope')"), EConvertError);
  EXPECT_EQ(2, probe(c.chain, 0)->level());  // applied before the error
  EXPECT_EQ(0, probe(c.chain, 1)->level());
  // Another thread gets the list lock.
  auto other = std::async(std::launch::async, [&] { return c.chain.count(); });
  EXPECT_EQ(5, other.get());
}

TEST(FilterChain, SwappingTwoFiltersOfOneClassSwapsTheirSections) {
  FilledChain c;
  Tprobe_filter* first = probe(c.chain, 0);
  Tprobe_filter* second = probe(c.chain, 1);
  first->set_level(1);
  second->set_level(2);
  EXPECT_EQ("filter.probe#1", second->friendly_name());
  second->set_index(0);
  EXPECT_EQ(0, second->index());
  EXPECT_EQ(1, first->index());
  EXPECT_EQ("filter.probe#0", second->friendly_name());
  EXPECT_EQ(1, first->class_index());
  const std::string text = c.chain.GetConfig();
  EXPECT_NE(std::string::npos, text.find("filter.probe#0(level=2")) << text;
  EXPECT_NE(std::string::npos, text.find("filter.probe#1(level=1")) << text;
  EXPECT_THROW(second->set_index(5), EListError);
  EXPECT_THROW(second->set_index(-1), EListError);

  Tprobe_filter loose;
  loose.set_index(0);  // without owner: nothing
  EXPECT_EQ(-1, loose.index());
}

TEST(FilterChain, FilterNamesIndexesAndFlags) {
  Tprobe_filter loose;
  EXPECT_EQ("filter.probe", loose.friendly_name());
  EXPECT_EQ(-1, loose.class_index());
  EXPECT_EQ(-1, loose.index());
  EXPECT_EQ(nullptr, loose.Owner());
  EXPECT_TRUE(loose.Enabled());
  EXPECT_TRUE(loose.dirty());
  EXPECT_TRUE(loose.enabled_dirty());
  EXPECT_FALSE(loose.changed());
  EXPECT_EQ("filter.one", Ttone_filter().friendly_name());
  EXPECT_EQ("filter.video_watermark", Tvideo_watermark_filter().friendly_name());

  FilledChain c;
  EXPECT_EQ(3, c.chain.getfilter(3)->index());
  EXPECT_EQ(0, c.chain.getfilter(3)->class_index());
  EXPECT_EQ("filter.one#0", c.chain.getfilter(3)->friendly_name());
  EXPECT_THROW(c.chain.getfilter(5), EListError);
  EXPECT_THROW(c.chain.getfilter(-1), EListError);
  EXPECT_THROW(c.chain.Insert(std::make_unique<Tsampler>(), 6), EListError);
  c.chain.Insert(std::make_unique<Tsampler>(), 0);
  EXPECT_EQ("filter.sampler#0", c.chain.getfilter(0)->friendly_name());
  EXPECT_EQ(1, probe(c.chain, 0)->index());
}

TEST(FilterChain, FindCountsExactClassMatches) {
  FilledChain c;
  Tfilter_base* f = nullptr;
  EXPECT_TRUE(c.chain.find(Tprobe_filter::StaticClassInfo(), f, -3));
  EXPECT_EQ(c.chain.getfilter(0), f);
  EXPECT_TRUE(c.chain.find("tprobe_FILTER", f, 1));
  EXPECT_EQ(c.chain.getfilter(1), f);
  EXPECT_FALSE(c.chain.find(Tprobe_filter::StaticClassInfo(), f, 2));
  EXPECT_EQ(nullptr, f);
  EXPECT_FALSE(c.chain.find(Tfilter_base::StaticClassInfo(), f));  // not a descendant
  EXPECT_FALSE(c.chain.find("Tsampler", f));
}

TEST(FilterChain, FilterConfigReadsAGroupWithOrWithoutItsSectionName) {
  Tprobe_filter f;
  f.set_config("filter.probe#0(level=3, caption='x')");
  EXPECT_EQ(3, f.level());
  f.set_config("(level=4)");
  EXPECT_EQ(4, f.level());
  EXPECT_EQ("x", f.caption());
  EXPECT_EQ(0u, f.config().find("filter.probe(level=4, "));
  f.count_result(prOk, 250);
  f.count_result(prSkip, 0);
  EXPECT_EQ(1u, f.stats(prOk));
  EXPECT_EQ(250, f.ticks());
  f.set_config("");  // an empty text resets
  EXPECT_EQ(0, f.level());
  EXPECT_EQ(0u, f.stats(prOk));
  EXPECT_EQ(0, f.ticks());

  // Setters mark the filter dirty only on a change.
  f.clear_dirty();
  f.set_level(0);
  EXPECT_FALSE(f.dirty());
  f.set_level(1);
  EXPECT_TRUE(f.dirty());
}

TEST(FilterChain, AutoConfiguredFiltersAreLeftOutOfTheText) {
  FilledChain c;
  c.chain.getfilter(2)->set_auto_config(true);
  c.chain.getfilter(4)->set_auto_config(true);
  const std::string text = c.chain.GetConfig();
  EXPECT_EQ(std::string::npos, text.find("video_watermark")) << text;
  EXPECT_EQ(')', text.back());
  EXPECT_EQ("filter.one#0(pitch=0)", text.substr(text.rfind('\n') + 1));

  TStringList lines;
  lines.Add("title=keep");
  probe(c.chain, 1)->set_level(6);
  c.chain.read_configuration(lines);
  ASSERT_EQ(4, lines.Count());
  EXPECT_EQ("filter.one#0(pitch=0);", lines.Strings(3));
  FilledChain back;
  EXPECT_TRUE(back.chain.apply_configuration(lines));
  EXPECT_EQ(6, probe(back.chain, 1)->level());
  TStringList none;
  none.Add("title=keep");
  EXPECT_FALSE(back.chain.apply_configuration(none));
}

TEST(FilterChain, DescriptionResetAndClear) {
  FilledChain c;
  c.chain.getfilter(0)->set_description({"- one", "- two"});
  c.chain.getfilter(3)->set_description({"- three"});
  EXPECT_EQ((std::vector<std::string>{"- one", "- two", "- three"}), c.chain.description());
  probe(c.chain, 0)->count_result(prError, 10);
  probe(c.chain, 0)->set_level(5);
  c.chain.Reset();
  EXPECT_EQ(0u, probe(c.chain, 0)->stats(prError));
  EXPECT_EQ(0, probe(c.chain, 0)->level());
  const auto& list = c.chain.lock_list();
  EXPECT_EQ(5u, list.size());
  c.chain.unlock_list();
  c.chain.Clear();
  EXPECT_EQ(0, c.chain.count());
}

// Settings written from another thread while the chain is configured and
// read: the lock order (list, then filter) leaves no deadlock.
TEST(FilterChain, ConfiguringWhileAnotherThreadSetsAndReads) {
  FilledChain c;
  const std::string text = c.chain.GetConfig();
  std::thread setter([&] {
    for (int i = 0; i < 300; ++i) {
      probe(c.chain, 0)->set_level(i);
      (void)c.chain.GetConfig();
    }
  });
  for (int i = 0; i < 300; ++i) c.chain.SetConfig(text);
  setter.join();
  EXPECT_EQ(5, c.chain.count());
}

}  // namespace
}  // namespace qel

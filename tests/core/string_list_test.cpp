#include "core/rtl_classes.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(StringList, NamedValues) {
  TStringList list;
  list.Add("Preset=fast");
  list.Add("plain");
  list.Add("a=b=c");
  EXPECT_EQ(list.Names(0), "Preset");
  EXPECT_EQ(list.ValueFromIndex(0), "fast");
  EXPECT_EQ(list.Names(1), "") << "a line without separator has no name";
  EXPECT_EQ(list.ValueFromIndex(1), "");
  EXPECT_EQ(list.Names(2), "a");
  EXPECT_EQ(list.ValueFromIndex(2), "b=c");

  EXPECT_EQ(list.IndexOfName("preset"), 0);
  list.CaseSensitive = true;
  EXPECT_EQ(list.IndexOfName("preset"), -1);
  EXPECT_EQ(list.Values("Preset"), "fast");

  list.SetValue("Preset", "slow");
  EXPECT_EQ(list.Strings(0), "Preset=slow");
  list.SetValue("tune", "film");
  EXPECT_EQ(list.Strings(3), "tune=film");
  list.SetValue("Preset", "");
  EXPECT_EQ(list.IndexOfName("Preset"), -1) << "an empty value removes the line";
  EXPECT_EQ(list.Count(), 3);

  list.NameValueSeparator = ':';
  list.Add("key:value");
  EXPECT_EQ(list.Values("key"), "value");
  TStringList other;
  list.PutObject(0, &other);
  EXPECT_EQ(list.Objects(0), &other);
}

}  // namespace
}  // namespace qel

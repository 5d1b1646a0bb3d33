#include <gtest/gtest.h>

#include "text/text_typesettings.h"

using namespace qel;

TEST(TextStyle, Placeholder) { TTypeSettingEntry s; EXPECT_EQ(s.Name(), "qel default"); }

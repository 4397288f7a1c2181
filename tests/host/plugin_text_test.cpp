/*
 * Checks the conversion of a plug-in's UTF-16 texts to UTF-8 and the recognition of a data plug-in
 * by its type text, null pointers included.
 */
#include "host_common/plugin_text.h"

#include <gtest/gtest.h>

namespace velkor::host {
namespace {

TEST(Utf8FromUtf16, EncodesEveryPlaneAndMendsLoneSurrogates) {
  struct Case {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"VelkorData", "VelkorData"},
      {u"Stra\u00dfe \u00a9",
       "Stra\xc3\x9f"
       "e \xc2\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F5FA", "\xf0\x9f\x97\xba"},                            // a surrogate pair
      {std::u16string(1, char16_t{0xD800}) + u"x", "\xef\xbf\xbdx"},  // high alone
      {std::u16string(1, char16_t{0xDC00}), "\xef\xbf\xbd"},          // low alone
  };
  // A lone surrogate becomes U+FFFD, bytes EF BF BD, and the text after it survives, as the x
  // does.
  for (const Case& c : cases) EXPECT_EQ(Utf8FromUtf16(c.text.c_str()), c.utf8);
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
}

TEST(IsDataPlugin, OnlyTheWholeWord) {
  PluginInfo info{};
  EXPECT_FALSE(IsDataPlugin(nullptr));
  // The zeroed record has a null pluginType, which must be refused too.
  EXPECT_FALSE(IsDataPlugin(&info));
  for (const char16_t* type : {u"DataPlugin", u"DataPluginX", u"Data", u""}) {
    info.pluginType = type;
    EXPECT_EQ(IsDataPlugin(&info), std::u16string(type) == u"DataPlugin") << Utf8FromUtf16(type);
  }
}

}  // namespace
}  // namespace velkor::host

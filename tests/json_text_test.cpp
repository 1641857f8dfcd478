// The JSON text of the machine-readable output: escaping, text that is not UTF-8, base64.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zemlo {
namespace {

// A literal is split after \xff and \xbd because a hex escape swallows every hex digit that
// follows, and the b of "byte" is one.
TEST(JsonTextTest, StringsAreEscapedAndBadBytesReplaced) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tline\nret\r", "\"tab\\tline\\nret\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff"
       "byte",
       "\"bad\xef\xbf\xbd"
       "byte\""},
      {"\xc3", "\"\xef\xbf\xbd\""},  // a sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.out;
}

// Lengths 0 to 6 reach each remainder modulo 3: one byte left over pads with ==, two with =, none
// with nothing.
TEST(JsonTextTest, Base64OfTheStandardsVectors) {
  const struct {
    const char *in, *out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.in), c.out) << c.in;
  // The explicit length keeps the zero byte from ending the string; the sextets 63, 48, 2, 0 give
  // /wCA.
  EXPECT_EQ(Base64(std::string("\xff\x00\x80", 3)), "/wCA");
}

TEST(JsonTextTest, ObjectsKeepTheirOrderAndCarryBadPathsAsBytes) {
  JsonObject o;
  o.Add("type", "entry").Add("schema", int64_t{1}).Add("ok", true).AddBytes("path", "a/b");
  EXPECT_EQ(o.Text(), "{\"type\":\"entry\",\"schema\":1,\"ok\":true,\"path\":\"a/b\"}");
  JsonObject bad;
  // The replacement character loses the original byte, so path_base64 carries 78 ff exactly, as
  // eP8=.
  bad.AddBytes("path", "x\xff");
  EXPECT_EQ(bad.Text(), "{\"path\":\"x\xef\xbf\xbd\",\"path_base64\":\"eP8=\"}");
  EXPECT_EQ(JsonObject().Text(), "{}");
  EXPECT_TRUE(IsValidUtf8("\xc3\xa9"));
  // These bytes would decode to U+D800, which UTF-8 forbids although the bit pattern is well
  // formed.
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")) << "a surrogate";
}

}  // namespace
}  // namespace zemlo

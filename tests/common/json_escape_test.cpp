// The JSON string escape read back by python's json: every byte below 0x20
// (NUL included), quotes and backslashes give text that parses to the
// original; other bytes pass unchanged.
#include <gtest/gtest.h>

#include <string>

#include "common/json_escape.h"
#include "tests/support/test_support.h"

using namespace ardenfall_test;

namespace {

TEST(JsonEscape, EveryControlByteParsesBackToItself) {
  std::string text;
  for (int c = 0; c < 0x80; c++) text += char(c);
  text += "caf\xc3\xa9 \\ \"q\"";
  const std::string escaped = json_escape(text);
  for (unsigned char c : escaped) EXPECT_GE(c, 0x20) << "a raw control byte in " << escaped;
  EXPECT_NE(escaped.find("\\u0000"), std::string::npos);
  EXPECT_NE(escaped.find("\\u001f"), std::string::npos);
  EXPECT_NE(escaped.find("\\t\\n\\u000b\\u000c\\r"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find("caf\xc3\xa9"), std::string::npos);

  TempDir dir;
  const std::string path = dir.file("escaped.json");
  ASSERT_TRUE(write_text(path, "{\"language\": \"" + escaped + "\"}"));
  // The parsed value's code points, as bytes again.
  ChildResult r = run_child({"python3", "-c",
                             "import json,sys\n"
                             "v = json.load(open(sys.argv[1], encoding='utf-8'))['language']\n"
                             "sys.stdout.buffer.write(v.encode('utf-8'))",
                             path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, text);
}

}  // namespace

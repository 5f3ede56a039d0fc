// Controller replies found by fuzzing, kept as they were found
// (tests/testdata/fuzz).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/zelphard_http.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib {
namespace {

// A number too large for any JSON number type escaped as the library's
// out-of-range error instead of "not JSON".
TEST(FuzzFoundReplies, NumberTooLargeForAnyTypeIsNotJson) {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/testdata/fuzz/controller_reply_number_overflow");
  std::stringstream body;
  body << in.rdbuf();
  ASSERT_EQ(body.str(), "82e6228");
  for (const std::string& text : {body.str(), std::string("{\"return\": true, \"CID\": 1e999}")}) {
    http::Response r;
    r.status = 200;
    r.body = text;
    try {
      parseReply(r);
      ADD_FAILURE() << "decoded: " << text;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "The controller's reply (HTTP status 200) is not JSON");
    }
  }
}

}  // namespace
}  // namespace corvane::lib

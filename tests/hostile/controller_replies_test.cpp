// The single-VPC flow of the built program against a controller stand-in
// that answers with hostile replies. A reply nested 100,000 levels deep
// killed the run with SIGSEGV when it was printed; a reply of hundreds of
// megabytes was read whole; an HTTP 500 page stopped the run with a bare
// "KeyError: 'results'". Each now ends the run with its exact error and
// status, before AWS is ever asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fakes/controller/fake_controller.hpp"
#include "hostile/timed_run.hpp"

namespace corvane::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileControllerReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-hostile-ctrl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    controller_ = std::make_unique<fakes::FakeController>(dir_);
    controller_->setUser("admin", "ctrl-pass");
  }
  void TearDown() override {
    controller_.reset();
    fs::remove_all(dir_);
  }

  TimedResult runFlow() {
    return runTimed(corvaneProgram(),
                    {"--controller-ip", controller_->address(), "--controller-user", "admin",
                     "--controller-password", "ctrl-pass", "--profile", "none", "--region",
                     "us-east-1", "--vpc", "vpc-1", "--backupdir", dir_ + "/backups"},
                    {"PATH=/usr/bin:/bin", "HOME=" + dir_, "SSL_CERT_FILE=" + controller_->caFile(),
                     "AWS_CONFIG_FILE=" + dir_ + "/none", "AWS_SHARED_CREDENTIALS_FILE=" + dir_ + "/none",
                     "AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9"},
                    60s);
  }

  // The stdout lines without their leading date and time.
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      std::string line = out.substr(start, end - start);
      // "YYYY-MM-DD HH:MM:SS[.ffffff] "
      const std::size_t blank = line.find(' ', 11);
      if (line.size() > 19 && line[4] == '-' && blank != std::string::npos) line.erase(0, blank + 1);
      result.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }

  std::string dir_;
  std::unique_ptr<fakes::FakeController> controller_;
};

std::string deepJson(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(HostileControllerReplies, EachEndsTheRunWithItsError) {
  struct Case {
    const char* name;
    const char* action;  // whose reply is hostile
    int status;
    std::string body;
    std::vector<std::string> out;  // lines without time stamps
    std::string err;
  };
  const std::string base = "https://" + controller_->address();
  const Case cases[] = {
      {"login reply with a session id 100,000 levels deep", "login", 200,
       "{\"CID\": " + deepJson(100'000) + "}", {"Login failed"}, ""},
      {"spoke gateway list 100,000 levels deep", "list_spoke_gws", 200,
       "{\"return\": true, \"results\": " + deepJson(100'000) + "}",
       {"Single IP SNAT"},
       "ValueError: The controller's reply (HTTP status 200) is nested deeper than 512 levels\n"},
      {"spoke gateway list of 70 MiB", "list_spoke_gws", 200,
       "{\"return\": true, \"results\": [\"" + std::string(70 << 20, 'x') + "\"]}",
       {"Single IP SNAT"},
       "TransportError: POST " + base + "/v1/api: reply larger than 64 MiB\n"},
      {"gateway description: HTTP 500 without results", "get_gateway_info", 500,
       R"({"return": false, "reason": "Internal error"})",
       {"Single IP SNAT"},
       "Error: The controller's reply to get_gateway_info for spoke-a has no results (HTTP status "
       "500, reason: 'Internal error')\n"},
  };
  controller_->addGateway({{"gw_name", "spoke-a"}, {"vpc_id", "vpc-1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_->clearRequests();
    controller_->answerNext(c.status, "application/json", c.body, 1, c.action);
    const TimedResult r = runFlow();
    EXPECT_EQ(r.ending(), "status 1");
    EXPECT_EQ(lines(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.elapsed, 30s);
  }
}

}  // namespace
}  // namespace corvane::hostile

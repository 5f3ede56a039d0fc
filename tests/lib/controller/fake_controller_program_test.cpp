// The controller stand-in as a program, the way a scenario script runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fakes/controller/controller_test_support.hpp"
#include "lib/zelphard.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;

class FakeControllerProgramTest : public fakes::ControllerTestBase, public ::testing::Test {};

TEST_F(FakeControllerProgramTest, ServesTheStateItIsGivenAndRecordsRequestsUntilSigterm) {
  const std::string dir = tempDir();
  writeFileAtomically(dir + "/state.json",
                      R"({"users": {"admin": "pw-1"}, "api_token": "tok-1"})");
  const std::string program = std::string(CORVANE_BINARY_DIR) + "/tests/fakes/controller/fake_controller";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execl(program.c_str(), program.c_str(), "--dir", dir.c_str(), "--info",
          (dir + "/info.json").c_str(), "--state", (dir + "/state.json").c_str(), "--record",
          (dir + "/record.json").c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves the forked copy of the test program without
    // running its exit handlers, and 127 then fails the exit status check.
    _exit(127);
  }
  // Waits at most 200 x 25 ms = 5 s.
  for (int i = 0; i < 200 && !fs::exists(dir + "/info.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(dir + "/info.json"));
  const Json info = Json::parse(readFile(dir + "/info.json"));
  EXPECT_EQ(info["ca_file"], dir + "/ca.pem");

  setControllerTransport(http::makeCurlTransport({info["ca_file"].get<std::string>()}));
  auto [version, cid] = getCid(info["address"].get<std::string>(), "admin", "pw-1");
  EXPECT_EQ(version, "v2");

  kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the exit first means the record is read once its writer has finished.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Json record = Json::parse(readFile(dir + "/record.json"));
  ASSERT_EQ(record["requests"].size(), 2u);
  // Request 0 is the token request, so the login is request 1.
  EXPECT_EQ(record["requests"][1]["form"][0], Json::array({"action", "login"}));
  EXPECT_EQ(record["state"]["sessions"], Json::array({cid}));
  EXPECT_EQ(record["tls_handshakes"], 2);  // the stand-in closes each connection after one reply
}

}  // namespace
}  // namespace corvane::lib

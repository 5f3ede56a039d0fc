// The controller password prompt of the built program, on a pseudo-terminal:
// echo is off while it waits, and back on however the prompt ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

const std::string kPromptingProgram = CORVANE_BINARY_DIR "/src/app/corvane";
const std::string kPrompt = "Enter Tessaro Controller Password: ";

// corvane in the single-VPC flow without --controller-password, its
// controlling terminal the slave side of a new pseudo-terminal.
class PromptingCorvane {
 public:
  PromptingCorvane() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      const char* argv[] = {kPromptingProgram.c_str(), "--controller-ip", "127.0.0.1:9",
                            "--controller-user", "admin", "--profile", "prod", "--region",
                            "us-east-1", "--vpc", "vpc-1", nullptr};
      execv(kPromptingProgram.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    // A slave descriptor of our own keeps the terminal's settings readable
    // after the program has gone.
    if (pid_ > 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PromptingCorvane() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads what the program writes until `text` has appeared (true) or 10 s
  // have passed or the program has closed the terminal (false).
  bool waitFor(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readFor(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool echoOn() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }

  // The wait status once the program has ended (at most 10 s), else -1.
  int waitStatus() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return status;
      }
      readFor(10);  // keep the terminal's output from filling up
    }
    return -1;
  }

  const std::string& output() const { return output_; }

 private:
  // Appends what the program writes within `ms` milliseconds; false when
  // nothing came.
  bool readFor(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
  std::string output_;
};

struct EndCase {
  const char* name;
  std::string keys;  // typed at the prompt
  int signal;        // sent to the program after the keys (0: none)
  int endedBy;       // the signal that ends it (0: it exits)
  int status;        // its exit status when it exits
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PasswordPrompt : public ::testing::TestWithParam<EndCase> {};

TEST_P(PasswordPrompt, TurnsEchoBackOnHoweverItEnds) {
  const EndCase& c = GetParam();
  PromptingCorvane run;
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor(kPrompt)) << run.output();
  EXPECT_FALSE(run.echoOn());

  run.type(c.keys);
  if (c.signal) kill(run.pid(), c.signal);
  const int status = run.waitStatus();
  ASSERT_NE(status, -1) << "still running; printed: " << run.output();
  if (c.endedBy) {
    ASSERT_TRUE(WIFSIGNALED(status)) << run.output();
    EXPECT_EQ(WTERMSIG(status), c.endedBy);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << run.output();
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
  EXPECT_TRUE(run.echoOn());
  // What was typed was never shown.
  EXPECT_EQ(run.output().find("hunter2"), std::string::npos) << run.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordPrompt,
    ::testing::Values(EndCase{"CtrlC", "hunter2\x03", 0, SIGINT, 0},
                      EndCase{"Terminated", "hunter2", SIGTERM, SIGTERM, 0},
                      EndCase{"HungUp", "hunter2", SIGHUP, SIGHUP, 0},
                      // Ctrl-D: no password; the run stops with status 1.
                      EndCase{"EndOfInput", "\x04", 0, 0, 1},
                      // A password: the run goes on to the controller, which
                      // does not answer on port 9.
                      EndCase{"Entered", "hunter2\r", 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::app

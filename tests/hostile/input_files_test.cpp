// The files a user hands corvane (--yaml_file, --gateway_size_table) as a
// careless or hostile hand may make them. Each was a crash (a long number, a
// self-naming alias), an abort (an alias bomb), a hang (a FIFO, a stray ",")
// or a run out of memory (/dev/zero, a huge file) before; now each is one
// "**Error**" line and status 1, within a second or two.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "commands/mode_registry.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "hostile/timed_run.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The classic "billion laughs", 445 bytes: nine levels of nine aliases each
// name the level below, 9^9 texts in all when expanded.
std::string aliasBomb(const std::string& id) {
  std::string s = "id: " + id +
                  "\nlol: &a [\"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", \"lol\", "
                  "\"lol\", \"lol\"]\n";
  char prev = 'a';
  for (char n = 'b'; n <= 'i'; ++n) {
    s += std::string(1, n) + ": &" + n + " [";
    for (int i = 0; i < 9; ++i) s += std::string(i ? ", *" : "*") + prev;
    s += "]\n";
    prev = n;
  }
  return "# " + std::string(445 - 3 - s.size(), '-') + "\n" + s;
}

struct HostileInput {
  const char* name;
  // Puts the file at `path`, with `id` as its mode id, and returns the path
  // to give corvane (another one for /dev/zero).
  std::function<std::string(const std::string& path, const std::string& id)> make;
  // Standard output; "FILE" stands for the path given.
  std::string out;
};

std::vector<HostileInput> hostileInputs() {
  const std::string digits(50'000, '7');
  return {
      {"50,000-digit integer",
       [digits](const std::string& p, const std::string& id) { spit(p, "id: " + id + "\nv: " + digits + "\n"); return p; },
       "**Error** No handler for the mode id 'nosuchmode' of FILE, expecting one of MODES\n"},
      {"50,000-digit number with a fraction",
       [digits](const std::string& p, const std::string& id) {
         spit(p, "id: " + id + "\nv: 1." + digits + "e5\nw: -." + digits + "\n");
         return p;
       },
       "**Error** No handler for the mode id 'nosuchmode' of FILE, expecting one of MODES\n"},
      {"445-byte alias bomb",
       [](const std::string& p, const std::string& id) {
         const std::string bomb = aliasBomb(id);
         EXPECT_EQ(bomb.size(), 445u);
         spit(p, bomb);
         return p;
       },
       "**Error** FILE, line 8: the document grows past 1000000 values (an alias counts as often "
       "as it is used)\n"},
      {"alias inside what it names",
       [](const std::string& p, const std::string& id) { spit(p, "id: " + id + "\nk: &a [1, {b: *a}]\n"); return p; },
       "**Error** FILE, line 2: an alias names the list or mapping it is in\n"},
      {"100,000 levels of brackets",
       [](const std::string& p, const std::string& id) {
         spit(p, "id: " + id + "\nv: " + std::string(100'000, '[') + std::string(100'000, ']') + "\n");
         return p;
       },
       "**Error** FILE, line 2: nested deeper than 256 levels\n"},
      {"a stray comma", [](const std::string& p, const std::string& id) { spit(p, ",id: " + id + "\n"); return p; },
       "**Error** FILE: not valid YAML: error at line 1, column 1: unexpected ','\n"},
      {"a FIFO",
       [](const std::string& p, const std::string& id) {
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "**Error** cannot read FILE: it is a FIFO, not a regular file\n"},
      {"/dev/zero", [](const std::string&, const std::string&) { return std::string("/dev/zero"); },
       "**Error** cannot read FILE: it is a character device, not a regular file\n"},
      {"a folder",
       [](const std::string& p, const std::string& id) {
         fs::create_directories(p);
         return p;
       },
       "**Error** cannot read FILE: it is a folder\n"},
      {"50 MB of YAML",
       [](const std::string& p, const std::string& id) {
         std::ofstream out(p, std::ios::binary);
         out << "id: " + id + "\nv:\n";
         const std::string line = "  - {instance: c5.xlarge, throughput: 1250000000}\n";
         for (std::size_t n = 0; n < 50'000'000; n += line.size()) out << line;
         return p;
       },
       "**Error** cannot read FILE: it is larger than 4 MiB\n"},
  };
}

class HostileInputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    spit(dir_ + "/run.yaml", "id: nosuchmode\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  TimedResult run(const std::vector<std::string>& args) {
    return runTimed(corvaneProgram(), args, {"PATH=/usr/bin:/bin", "HOME=" + dir_}, 20s);
  }

  // FILE stands for the path given, MODES for the mode ids the program
  // registers.
  static std::string withFile(std::string text, const std::string& file) {
    for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + file.size()))
      text.replace(at, 4, file);
    if (const auto at = text.find("MODES"); at != std::string::npos) text.replace(at, 5, registeredModes());
    return text;
  }
  static std::string registeredModes() {
    resetProcessState();
    commands::registerAllHandlers();
    std::vector<std::string> ids;
    for (const auto& [id, handler] : commands::BaseCaseHandler::map()) ids.push_back(id);
    resetProcessState();
    return core::modeIdsText(ids);
  }

  std::string dir_;
};

TEST_F(HostileInputFiles, AsTheConfigurationEachIsRefusedWithItsError) {
  const std::vector<HostileInput> inputs = hostileInputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const HostileInput& c = inputs[i];
    SCOPED_TRACE(c.name);
    const std::string file = c.make(dir_ + "/config-" + std::to_string(i) + ".yaml", "nosuchmode");
    const TimedResult r = run({"--yaml_file", file});
    EXPECT_EQ(r.ending(), "status 1") << r.err;
    EXPECT_EQ(r.out, withFile(c.out, file));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.elapsed, 10s);
  }
}

// The gateway size table is read first: the configuration (a valid one here)
// is never reached.
TEST_F(HostileInputFiles, AsTheGatewaySizeTableEachIsRefusedWithItsError) {
  const std::vector<HostileInput> inputs = hostileInputs();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const HostileInput& c = inputs[i];
    SCOPED_TRACE(c.name);
    const std::string file = c.make(dir_ + "/table-" + std::to_string(i) + ".yaml", "ostrelun");
    const TimedResult r =
        run({"--yaml_file", dir_ + "/run.yaml", "--gateway_size_table", file});
    EXPECT_EQ(r.ending(), "status 1") << r.err;
    std::string expected = withFile(c.out, file);
    if (expected.find("No handler") != std::string::npos) {
      // Read like any table, and refused for its mode id.
      expected = "**Error** YAML id attribute is NOT set to \"gateway_size_table\"\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.elapsed, 10s);
  }
}

}  // namespace
}  // namespace corvane::hostile

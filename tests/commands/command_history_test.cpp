/*
 * Checks CommandHistory, a process-wide list of JSON command records kept in step with
 * history.json in a backup folder. A test calls init to choose and load the folder, adds or
 * removes records through the writers, and compares the list in memory, the file text and the
 * captured log lines. The pair from twoNatGws is held against a golden file, which fixes member
 * order and layout on disk. Later tests store unsuitable files or make a write fail, to separate
 * what init refuses, what is refused only when the discovered gateways are read, and what must
 * stay untouched.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <optional>

#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "platform/log/logging.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

// Stand-in for the NAT gateway library's record: the members the command
// history reads, with the types that library gives them.
struct NatGwInfo {
  std::string nat_gw_id;
  std::string subnet_id;
  Json addresses;
  std::optional<std::string> subnet_cidr;
  double bps = 0.0;
  std::optional<std::string> plumetta;
  std::optional<std::string> initial_gateway_size;
  std::optional<std::string> az;
  // Null when there is no target. Copying a NatGwInfo copies only this pointer, so both copies see
  // a change made through it.
  std::shared_ptr<NatGwInfo> target_spoke;
};

// The discovery writer needs at least one address with a PublicIp: an empty list ends in
// IndexError, an entry without the member in KeyError.
Json addr(const std::string& ip) {
  return Json::array({Json{{"AllocationId", "eipalloc-1"}, {"PublicIp", ip}}});
}

// The pair covers present and absent values: the first has zero bps and no target, the second a
// fractional bps, no initial size and a target that lacks a subnet CIDR. Each call builds a new
// target, so a test can spoil its own pair without touching another's.
std::vector<NatGwInfo> twoNatGws() {
  NatGwInfo a{"nat-0a1", "subnet-1", addr("3.1.1.1"), "10.0.1.0/24", 0.0, "c5.xlarge", "t3.small",
              "eu-west-1a", nullptr};
  NatGwInfo b{"nat-0b2", "subnet-2", addr("3.2.2.2"), "10.0.2.0/24", 1234567.5, "c5.2xlarge",
              std::nullopt, "eu-west-1b", nullptr};
  auto target = std::make_shared<NatGwInfo>(NatGwInfo{"nat-0c3", "subnet-3", addr("3.3.3.3"),
                                                      std::nullopt, 1e16, std::nullopt,
                                                      std::nullopt, "eu-west-1c", nullptr});
  // The nesting is one level deep, whatever the target holds.
  target->target_spoke = std::make_shared<NatGwInfo>(a);
  b.target_spoke = target;
  return {a, b};
}

using CommandHistoryTest = FrameworkTest;

// Having no history at all is a valid start: the discovered list is then empty and nothing is
// thrown, unlike a stored command 0 that holds no gateways.
TEST_F(CommandHistoryTest, FolderWithoutHistoryStartsEmpty) {
  CommandHistory::init(dir, "vpc-1", "v2");
  EXPECT_FALSE(CommandHistory::is_command_i_done(0));
  EXPECT_EQ(CommandHistory::get_discovered_natgws(), Json::array());
  EXPECT_EQ(logs.messages("corvane.commands.history"),
            (std::vector<std::string>{"- Read " + dir + "/history.json",
                                      "  history.json not found in " + dir}));
}

TEST_F(CommandHistoryTest, VersionChoosesTheFolder) {
  struct Case {
    std::optional<std::string> version;
    std::string folder;
  };
  // Without a version the folder gets the VPC id appended, as with v1; v2 uses the given folder
  // itself.
  for (const auto& c : std::vector<Case>{{std::nullopt, dir + "/vpc-9"},
                                         {"v1", dir + "/vpc-9"},
                                         {"v2", dir}}) {
    SCOPED_TRACE(c.version.value_or("default"));
    // The argument is left out rather than replaced by a value, so that init's own default is what
    // gets tested.
    if (c.version)
      CommandHistory::init(dir, "vpc-9", *c.version);
    else
      CommandHistory::init(dir, "vpc-9");
    EXPECT_EQ(CommandHistory::backup_dir(), c.folder);
    EXPECT_EQ(CommandHistory::vpc_id(), "vpc-9");
    CommandHistory::push(Json{{"id", 0}});
    EXPECT_EQ(slurp(c.folder + "/history.json"), "[\n  {\n    \"id\": 0\n  }\n]\n");
    // The default and v1 share one folder. If the file stayed, the v1 round would load its record
    // and the push would write two records instead of one.
    fs::remove(c.folder + "/history.json");
  }
}

// init creates nested folders at once, but leaves them empty: reading a missing history must not
// produce a file.
TEST_F(CommandHistoryTest, MissingFolderIsCreatedButNoFileUntilTheFirstSave) {
  const std::string folder = dir + "/a/b";
  CommandHistory::init(folder, "vpc-1", "v2");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(listFolder(folder).empty());
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{
                                 "- Read " + folder + "/history.json",
                                 "  Backup directory " + folder + " doesn't exist, creating.",
                                 "  history.json not found in " + folder}));
}

TEST_F(CommandHistoryTest, DiscoveryRecordMatchesGoldenFileAndDetailLog) {
  CommandHistory::init(dir, "vpc-1", "v2");
  // Drops the lines init logged, so the single record counted below is the writer's own.
  logs.clear();
  CommandHistory::log_discover_natgw_cmd(twoNatGws());

  const std::string expected = golden("history_two_natgws.json");
  EXPECT_EQ(slurp(path("history.json")), expected);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::DETAIL);
  // The logged text is the file's text without its final newline, hence the one character cut off.
  EXPECT_EQ(logs.records()[0].message, expected.substr(0, expected.size() - 1));
  EXPECT_TRUE(CommandHistory::is_command_i_done(0));
  EXPECT_FALSE(CommandHistory::is_command_i_done(1));
  EXPECT_EQ(CommandHistory::get_discovered_natgws()[1]["target_spoke"]["nat_gw_id"], "nat-0c3");
}

// The NAT gateway records may come as objects or behind pointers, with
// "no value" as std::optional or as a null record value.
TEST_F(CommandHistoryTest, DiscoveryReadsRecordsBehindPointersAndNullValues) {
  // Same member names as NatGwInfo with other types: null JSON values instead of std::optional,
  // and a raw pointer instead of a shared one. The writer has to accept both forms and give the
  // same record.
  struct JsonNatGw {
    std::string nat_gw_id, subnet_id;
    Json addresses, subnet_cidr;
    double bps;
    Json plumetta, initial_gateway_size, az;
    const JsonNatGw* target_spoke;
  };
  // This target has no target of its own, while the one in twoNatGws does. Both must match the
  // same golden text, which shows that a second level is dropped.
  const JsonNatGw target{"nat-0c3", "subnet-3", addr("3.3.3.3"), nullptr, 1e16,
                         nullptr,   nullptr,    "eu-west-1c",     nullptr};
  const JsonNatGw second{"nat-0b2", "subnet-2", addr("3.2.2.2"), "10.0.2.0/24", 1234567.5,
                         "c5.2xlarge", nullptr, "eu-west-1b", &target};
  std::vector<std::shared_ptr<NatGwInfo>> pointers;
  for (const auto& info : twoNatGws()) pointers.push_back(std::make_shared<NatGwInfo>(info));

  CommandHistory::init(dir, "vpc-1", "v2");
  CommandHistory::log_discover_natgw_cmd(pointers);
  EXPECT_EQ(slurp(path("history.json")), golden("history_two_natgws.json"));
  // This discovery replaces the previous one, so its only gateway is at index 0 here but at index
  // 1 in the golden file. Comparing dumped text also catches a changed member order or number
  // type.
  CommandHistory::log_discover_natgw_cmd(std::vector<JsonNatGw>{second});
  EXPECT_EQ(CommandHistory::get_discovered_natgws()[0].dump(),
            Json::parse(golden("history_two_natgws.json"))[0]["natgws"][1].dump());
}

// The id carries on from the records being replaced: three replacements take ids 0 to 2, so the
// discovery gets 3 although it ends up as the only record.
TEST_F(CommandHistoryTest, DiscoveryReplacesTheWholeHistory) {
  CommandHistory::init(dir, "vpc-1", "v2");
  for (int i = 0; i < 3; ++i) CommandHistory::log_replace_natgw_cmd("s", "n", "g");
  std::vector<NatGwInfo> none;
  CommandHistory::log_discover_natgw_cmd(none);
  EXPECT_EQ(CommandHistory::history(),
            Json::parse(R"([{"id": 3, "cmd": "discover_natgw", "natgws": []}])"));
  EXPECT_EQ(slurp(path("history.json")),
            "[\n  {\n    \"id\": 3,\n    \"cmd\": \"discover_natgw\",\n    \"natgws\": []\n  }\n]\n");
}

// All gateway records must be built before the history is replaced. The fault sits in the second
// gateway, so a writer that changed the list as it went would already have lost the old records.
TEST_F(CommandHistoryTest, NatGwWithoutEipLeavesHistoryAndFileUntouched) {
  CommandHistory::init(dir, "vpc-1", "v2");
  CommandHistory::log_discover_natgw_cmd(twoNatGws());
  const std::string before = slurp(path("history.json"));
  const Json memory = CommandHistory::history();

  auto noAddresses = twoNatGws();
  noAddresses[1].addresses = Json::array();
  EXPECT_THROW(CommandHistory::log_discover_natgw_cmd(noAddresses), IndexError);
  auto noPublicIp = twoNatGws();
  // The fault is in the nested target, whose address is needed just like the gateway's own.
  // Changing it through the shared pointer is harmless because this pair was built separately.
  noPublicIp[1].target_spoke->addresses = Json::array({Json{{"AllocationId", "x"}}});
  EXPECT_THROW(CommandHistory::log_discover_natgw_cmd(noPublicIp), KeyError);

  EXPECT_EQ(CommandHistory::history(), memory);
  EXPECT_EQ(slurp(path("history.json")), before);
}

// The writers number their records by position and isPrimary is false when left out, whereas push
// stores what it is given and adds no id.
TEST_F(CommandHistoryTest, AppendingWritersKeepTheirRecordLayouts) {
  CommandHistory::init(dir, "vpc-1", "v2");
  CommandHistory::log_replace_natgw_cmd("subnet-1", "nat-1", "spoke-1", true);
  CommandHistory::log_replace_natgw_cmd("subnet-2", "nat-2", "spoke-2");
  CommandHistory::log_resize_spoke_cmd("spoke-1", "t3.small", "c5.large");
  CommandHistory::push(Json{{"anything", Json::array()}});
  // The two records are those of init: the read line and the not-found line.
  EXPECT_EQ(logs.records().size(), 2u) << "appending writers log nothing";
  const Json expected = Json::parse(R"([
    {"id": 0, "cmd": "replace_natgw", "subnet_id": "subnet-1", "nat_gw_id": "nat-1",
     "spoke_gw_name": "spoke-1", "isPrimary": true},
    {"id": 1, "cmd": "replace_natgw", "subnet_id": "subnet-2", "nat_gw_id": "nat-2",
     "spoke_gw_name": "spoke-2", "isPrimary": false},
    {"id": 2, "cmd": "resize_spoke", "spoke_gw_name": "spoke-1", "initial_size": "t3.small",
     "current_size": "c5.large"},
    {"anything": []}])");
  EXPECT_EQ(CommandHistory::history().dump(), expected.dump());
  EXPECT_EQ(Json::parse(slurp(path("history.json"))).dump(), expected.dump());
}

// Popping the last record writes an empty list and keeps the file. Popping an empty history
// returns no value and writes nothing, so it does not create a file either.
TEST_F(CommandHistoryTest, PopRemovesTheLastRecordAndOnEmptyWritesNothing) {
  CommandHistory::init(dir, "vpc-1", "v2");
  EXPECT_EQ(CommandHistory::pop(), std::nullopt);
  EXPECT_FALSE(fs::exists(path("history.json")));

  CommandHistory::log_discover_natgw_cmd(twoNatGws());
  auto popped = CommandHistory::pop();
  ASSERT_TRUE(popped.has_value());
  EXPECT_EQ((*popped)["cmd"], "discover_natgw");
  EXPECT_EQ(slurp(path("history.json")), "[]\n");
  EXPECT_EQ(CommandHistory::pop(), std::nullopt);
  EXPECT_EQ(slurp(path("history.json")), "[]\n");
}

TEST_F(CommandHistoryTest, DryRunChangesMemoryAndLogsButWritesNothing) {
  // Must be set before init, because init is what would create the folder.
  core::Globals::dry_run = true;
  const std::string folder = dir + "/new";
  CommandHistory::init(folder, "vpc-1", "v2");
  CommandHistory::log_discover_natgw_cmd(twoNatGws());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(CommandHistory::get_discovered_natgws().size(), 2u);
  const auto msgs = logs.messages();
  // Three lines come from init and one from the discovery. The line about creating the folder
  // appears in a dry run too, although no folder is made.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1], "  Backup directory " + folder + " doesn't exist, creating.");
  EXPECT_EQ(msgs[3] + "\n", golden("history_two_natgws.json"));
}

TEST_F(CommandHistoryTest, InitSwitchesFoldersAndReadsThemBack) {
  const std::string a = dir + "/a", b = dir + "/b";
  CommandHistory::init(a, "vpc-1", "v2");
  CommandHistory::log_discover_natgw_cmd(twoNatGws());
  CommandHistory::init(b, "vpc-1", "v2");
  // Records of the first folder must not carry over into the second.
  EXPECT_FALSE(CommandHistory::is_command_i_done(0));
  // A stored empty list counts as a history that was found, so the init below logs the read line
  // without a not-found line.
  spit(b + "/history.json", "[]");
  logs.clear();
  CommandHistory::init(b, "vpc-1", "v2");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"- Read " + b + "/history.json"});
  CommandHistory::init(a, "vpc-1", "v2");
  EXPECT_EQ(CommandHistory::get_discovered_natgws().size(), 2u);
}

// The returned list is a reference into the history itself. If it were a copy, the new id would be
// lost and save_history would write the old one.
TEST_F(CommandHistoryTest, ChangeThroughDiscoveredListIsWrittenByTheNextSave) {
  CommandHistory::init(dir, "vpc-1", "v2");
  CommandHistory::log_discover_natgw_cmd(twoNatGws());
  CommandHistory::get_discovered_natgws()[0]["nat_gw_id"] = "nat-refreshed";
  CommandHistory::save_history();
  EXPECT_EQ(Json::parse(slurp(path("history.json")))[0]["natgws"][0]["nat_gw_id"],
            "nat-refreshed");
}

TEST_F(CommandHistoryTest, FirstRecordWithoutNatGwsFailsOnRead) {
  spit(path("history.json"), R"([{"id": 0, "cmd": "replace_natgw"}])");
  // init checks only that the document is a list, so this file loads. The record is refused when
  // the gateways are asked for.
  CommandHistory::init(dir, "vpc-1", "v2");
  try {
    CommandHistory::get_discovered_natgws();
    ADD_FAILURE() << "command 0 without natgws accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "command 0 of " + path("history.json") +
                                         " is not a NAT gateway discovery: 'natgws' must be a list");
  }
}

// A command 0 without NAT gateway records (emptied, or records that are no
// records) is no discovery: a run would skip its own and do nothing.
TEST_F(CommandHistoryTest, FirstRecordWithoutNatGwRecordsFailsOnRead) {
  // Each reason is the end of the expected message, after the file's path. In the last case
  // command 0 is itself a list, so it cannot have a natgws member.
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"id": 0, "cmd": "discover_natgw", "natgws": []}])", " holds no NAT gateway record"},
      {R"([{"id": 0, "cmd": "discover_natgw", "natgws": [1]}])", " holds a number where a NAT gateway record belongs"},
      {R"([[]])", " is not a NAT gateway discovery: 'natgws' must be a list"},
  };
  for (const auto& [stored, reason] : cases) {
    SCOPED_TRACE(stored);
    spit(path("history.json"), stored);
    CommandHistory::init(dir, "vpc-1", "v2");
    try {
      CommandHistory::get_discovered_natgws();
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "command 0 of " + path("history.json") + reason);
    }
  }
}

// Every truncation of a real history.json short of its closing bracket, and
// a document that is not a list, fail init and leave the loaded records.
TEST_F(CommandHistoryTest, TruncatedOrMisshapenFileFailsInit) {
  const std::string good = golden("history_two_natgws.json");
  const std::string other = dir + "/other";
  // Loads a record from another folder first, so there is something that a failed init could
  // wrongly discard.
  CommandHistory::init(other, "vpc-1", "v2");
  CommandHistory::push(Json{{"id", 0}, {"cmd", "kept"}});
  const Json kept = CommandHistory::history();

  std::vector<std::string> bad = {"{\"id\": 0}\n", "\"text\"\n"};
  // Stops at the outer closing bracket, since losing only the newline after it leaves valid JSON.
  // For the text "[]" the prefixes would be the empty text and "[".
  for (size_t n = 0; n <= good.rfind(']'); ++n) bad.push_back(good.substr(0, n));
  for (const auto& content : bad) {
    SCOPED_TRACE(::testing::PrintToString(content.size()));
    spit(path("history.json"), content);
    EXPECT_THROW(CommandHistory::init(dir, "vpc-1", "v2"), ValueError);
    EXPECT_EQ(CommandHistory::history(), kept);
    // The folder has already changed when the content is refused, while the records are still
    // those loaded before.
    EXPECT_EQ(CommandHistory::backup_dir(), dir);
    EXPECT_EQ(slurp(path("history.json")), content) << "nothing written";
  }
  // The whole file loads after all those failures, so a refused init leaves nothing behind that
  // blocks the next one.
  spit(path("history.json"), good);
  CommandHistory::init(dir, "vpc-1", "v2");
  EXPECT_EQ(CommandHistory::get_discovered_natgws().size(), 2u);
}

// history.json is replaced whole: a save that fails part-way (here the file
// size limit stops the write) leaves the previous file as it was, and no
// temporary file behind.
TEST_F(CommandHistoryTest, FailedSaveLeavesThePreviousFileWhole) {
  CommandHistory::init(dir, "vpc-1", "v2");
  CommandHistory::push(Json{{"id", 0}});
  const std::string before = slurp(path("history.json"));

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write returns an error that the save can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again afterwards. 64 bytes is far less
  // than the two-gateway record needs.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  // The result is kept in a flag and checked later, because the limit holds for the whole process
  // and a failure report written to a file could hit it too.
  try {
    CommandHistory::log_discover_natgw_cmd(twoNatGws());
  } catch (const Error&) {
    failed = true;
  }
  // The limit goes back before the signal handler, so no write can meet the small limit with the
  // default action in force.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(failed);
  EXPECT_EQ(slurp(path("history.json")), before);
  EXPECT_EQ(listFolder(dir), std::vector<std::string>{"history.json"});
}

}  // namespace
}  // namespace corvane::commands::test

// Process-wide settings, the backup descriptor and the two error kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/Globals.hpp"
#include "core/pontirel.hpp"
#include "core/rollback_exception.hpp"
#include "lib/exception.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::core {
namespace {

// Exact match on text. containsModeId, tested below, also takes a JSON value of another kind.
bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(Globals, ModeIdContainersHoldWhatReadersNeed) {
  for (const char* id : {"brisolde", "ostrelun", "trulbeck", "wendlish", "drommick", "garbisk",
                         "peskarin", "gateway_size_table"}) {
    EXPECT_TRUE(holds(Globals::ModeIds, id)) << id;
    // The two lists must not overlap: fralvinet accepts only the second, gorvinth only the first,
    // so a shared id would get past the wrong one.
    EXPECT_FALSE(holds(Globals::VPC_MIGRATION_ModeIds, id)) << id;
  }
  EXPECT_TRUE(holds(Globals::VPC_MIGRATION_ModeIds, "fennimar"));
  EXPECT_FALSE(holds(Globals::ModeIds, "fennimar"));
  EXPECT_EQ(modeIdsText(Globals::VPC_MIGRATION_ModeIds), "['fennimar']");
  // A number is simply not contained; it raises no error, so callers can pass an id of any kind.
  EXPECT_FALSE(containsModeId(Globals::ModeIds, nlohmann::ordered_json(7)));
}

TEST(Globals, DefaultSizeTableIsAscendingAndNotEmpty) {
  const auto table = Globals::defaultGatewaySizeTable();
  // An empty range counts as sorted, so the check below would prove nothing without this one.
  ASSERT_FALSE(table.empty());
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
  // Holds only while no earlier test in the process has left another table behind without a reset.
  EXPECT_EQ(Globals::GATEWAY_SIZE_TABLE, table);
}

TEST(Globals, VirtualNatGatewayPrefixIsNoAwsId) {
  EXPECT_EQ(Globals::VIRTUAL_NATGW, "nat-virtual-");
  // AWS NAT gateway ids are "nat-" and hexadecimal digits.
  EXPECT_NE(std::string("nat-0a1b2c3d4e5f60718").rfind(Globals::VIRTUAL_NATGW, 0), 0u);
}

TEST(Globals, ResetRestoresStartValues) {
  // Each value set here differs from its start value, so a setting the reset forgets shows up
  // below.
  Globals::dry_run = true;
  Globals::cmdcnt = 3;
  Globals::GATEWAY_SIZE_TABLE = {{"x", 1.0}};
  Globals::CID = "session";
  Globals::controller_ip = "10.0.0.1";
  Globals::HS_LIMIT = 9;
  Globals::setEndPointTypeMap({{"vpce-1", "Interface"}});
  resetProcessState();
  EXPECT_FALSE(Globals::dry_run);
  // The counter starts at -1, not at 0.
  EXPECT_EQ(Globals::cmdcnt, -1);
  EXPECT_EQ(Globals::GATEWAY_SIZE_TABLE, Globals::defaultGatewaySizeTable());
  EXPECT_EQ(Globals::CID, "");
  EXPECT_EQ(Globals::controller_ip, "");
  EXPECT_EQ(Globals::HS_LIMIT, 2);
  EXPECT_EQ(Globals::aws_client_manager, nullptr);
  EXPECT_TRUE(Globals::getEndPointTypeMap().empty());
}

// The join is plain text: base, one slash, relative. A base ending in a slash gives two slashes,
// an empty relative path leaves a closing slash, and a relative base stays relative.
TEST(Pontirel, AbsolutePathIsBaseSlashRelativeAsGiven) {
  struct Case {
    const char* base;
    const char* relative;
    const char* absolute;
  };
  const Case cases[] = {
      {"/var/backup", "natgw/4321/vpc-1", "/var/backup/natgw/4321/vpc-1"},
      {"/var/backup/", "natgw/4321/vpc-1", "/var/backup//natgw/4321/vpc-1"},
      {"/var/backup", "", "/var/backup/"},
      {"out", "natgw/4321/vpc-1", "out/natgw/4321/vpc-1"},
  };
  for (const auto& c : cases) {
    const pontirel d(c.base, c.relative, "bucket");
    EXPECT_EQ(d.getAbsolutePath(), c.absolute) << c.base << " + " << c.relative;
    EXPECT_EQ(d.getBasePath(), c.base);
    EXPECT_EQ(d.getRelativePath(), c.relative);
    EXPECT_EQ(d.getBucketName(), "bucket");
  }
}

TEST(Errors, TextIsTheMessageExactly) {
  // The samples are empty text, plain text, and text with blanks, "%", braces and a line break, so
  // trimming or treating the message as a format string would show.
  for (const std::string message : {"", "Spoke gateway gw-1 creation failure", " 100% {x} \n"}) {
    EXPECT_EQ(std::string(lib::TessaroException(message).what()), message);
    EXPECT_EQ(std::string(TessaroRollbackException(message).what()), message);
  }
  // Both are ordinary errors, caught by a clause for every ordinary error.
  EXPECT_THROW(throw lib::TessaroException("x"), corvane::Error);
  EXPECT_THROW(throw TessaroRollbackException("x"), corvane::Error);
}

}  // namespace
}  // namespace corvane::core

// Mode brisolde's own pieces that whole runs do not pin down line by line:
// the banner, and the clone record store over the memento history.
#include <gtest/gtest.h>

#include "commands/brisolde.hpp"
#include "commands/brisolde_store.hpp"
#include "commands/history.hpp"
#include "lib/harnoppe.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using BrisoldeTest = FrameworkTest;
using lib::kettlewyn_az_affinity::RouteTableAzCloneMemento;

TEST_F(BrisoldeTest, BannerIsSevenInfoRecords) {
  brisolde::Manager::logOperation("x");
  const std::string rule(45, '=');
  EXPECT_EQ(logs.messages("corvane.commands.brisolde"),
            (std::vector<std::string>{"", rule, "", "x", "", rule, ""}));
  for (const auto& r : logs.records()) EXPECT_EQ(r.level, log::INFO);
}

TEST_F(BrisoldeTest, CloneStoreReadsOnlyItsOwnRecord) {
  MementoHistory::init(dir);
  brisolde::CloneMementoStore store;
  EXPECT_EQ(store.read(), nullptr);
  store.append(RouteTableAzCloneMemento(Json::array(), false));
  const Json change = Json::parse(R"({"rtbId": "rtb-1", "cloneRtbId": "rtb-2",
      "associations": [{"assocId": "rtbassoc-1", "subnetId": "subnet-1", "explicit": true}]})");
  store.replace_last(RouteTableAzCloneMemento(Json::array({change}), true));
  auto read = store.read();
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->completed);
  EXPECT_EQ(read->rtbChanges, Json::array({change}));
  EXPECT_EQ(MementoHistory::history().size(), 1u);

  // Another step's record is never taken for the clone's.
  MementoHistory::append(lib::SaveStateMemento(Json::array()));
  EXPECT_THROW(store.read(), Error);
}

}  // namespace
}  // namespace corvane::commands::test

// Re-pointing snapshot routes, the removal of non-default NAT routes and the
// EIP availability check.
#include <functional>

#include <gmock/gmock.h>

#include "core/run_state.hpp"
#include "lib/ip.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn/kettlewyn_fixture.hpp"

namespace corvane::lib::kettlewyn {
namespace {

using Repoint = KettlewynTest;

// Each case writes its snapshot files, queues one reply per expected request, runs the restore,
// and then compares the error, the requests and the log. A route is first replaced and, if EC2
// refuses that, created; only when both are refused does the call raise.
TEST_F(Repoint, CasesOfOneSnapshot) {
  struct Case {
    const char* name;
    bool makeFolder;
    bool dryRun;
    std::vector<std::string> script;  // "ok", "fail" per EC2 request
    Lines requests;
    Lines lines;
    std::string raised;  // the error's text; "" when it returns (<folder> stands for the snapshot folder)
  };
  // The trailing space is part of the logged line and has to stay.
  const std::string head1 = "INFO:- Replace route to nat-a with route to nat-b ";
  const std::string change = "INFO:  change route from \"0.0.0.0/0 to nat-a\" to \"0.0.0.0/0 to nat-b\" in rtb-1";
  const std::string replace = "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b RouteTableId=rtb-1";
  const std::string create = "CreateRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b RouteTableId=rtb-1";
  // Both refusals carry the same code and message; only the operation name tells them apart, so
  // the raised text shows that each call was made and in which order.
  const std::string failText = "An error occurred (InvalidNatGatewayID.NotFound) when calling the CreateRoute "
                               "operation: no such NAT gateway";
  const std::string replaceFailText = "An error occurred (InvalidNatGatewayID.NotFound) when calling the "
                                      "ReplaceRoute operation: no such NAT gateway";
  const Case cases[] = {
      // No folder: the snapshot found no routed table (the mirror keeps no
      // empty folder). A revert has checked the live routes before it moves.
      {"MissingFolder", false, false, {}, {}, {"INFO:  <folder> does not exist"}, ""},
      {"MissingFolderInADryRun", false, true, {}, {}, {"INFO:  <folder> does not exist"}, ""},
      {"Replaced", true, false, {"ok"}, {replace}, {change}, ""},
      {"DryRun", true, true, {}, {}, {change}, ""},
      {"ReplaceFailsCreate", true, false, {"fail", "ok"}, {replace, create}, {change}, ""},
      // Both refused: raised with both refusals, the walk stops there.
      {"BothFail", true, false, {"fail", "fail"}, {replace, create}, {change},
       "route 0.0.0.0/0 in rtb-1 was not moved to nat-b: " + replaceFailText + "; " + failText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Set for every case, not just the dry ones: ec2_ outlives fresh(), and the flag of one case
    // would otherwise carry over to the next.
    fakes::setDryRun(*ec2_, c.dryRun);
    // A folder per case, so that the cases without one cannot see the files of a case before them.
    const std::string base = dir() + "/" + c.name;
    if (c.makeFolder) {
      write(base + "/rt/s1/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}, {"10.0.0.0/16", "local"}}));
      // another NAT gateway's route, a case-different id and a sub-folder
      write(base + "/rt/s1/rtb-2.txt", snapshotText("rtb-2", {{"0.0.0.0/0", "nat-c"}, {"10.1.0.0/16", "NAT-A"}}));
      // Its route does go to nat-a, so a walk that went down into sub-folders would send a request
      // for rtb-3 and fail the case.
      write(base + "/rt/s1/deeper/rtb-3.txt", snapshotText("rtb-3", {{"0.0.0.0/0", "nat-a"}}));
    }
    // Replies are used in the order they are queued. With {"fail", "ok"} ReplaceRoute is refused
    // and the CreateRoute that follows is accepted.
    for (const auto& s : c.script) {
      if (s == "ok") caller_->answer(r::ok("X"));
      else caller_->answerError(400, r::error("InvalidNatGatewayID.NotFound", "no such NAT gateway"));
    }
    const std::string folder = base + "/rt/s1";
    const auto withFolder = [&](std::string text) {
      // 8 is the length of "<folder>". The search starts again after each replacement, so a text
      // that names the folder twice is handled too.
      for (auto at = text.find("<folder>"); at != std::string::npos; at = text.find("<folder>")) text.replace(at, 8, folder);
      return text;
    };
    try {
      restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", base, "s1");
      // Reached only when the call returned, so a case that expects an error fails here. In the
      // other direction, an unexpected error fails in the handler, where its text is compared with
      // "".
      EXPECT_EQ(c.raised, "") << "returned";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), withFolder(c.raised));
    }
    EXPECT_EQ(requests(), c.requests);
    // These two lines come first in every case, even when the folder turns out to be missing. When
    // both calls are refused, the refusals are in the error only and not in the log.
    Lines expected{head1, "INFO:  reading route tables from " + folder};
    for (const auto& line : c.lines) expected.push_back(withFolder(line));
    EXPECT_EQ(logLines(), expected);
  }
}

// Without a tag the restore reads the files directly under rt/. The tagged folder s1 lies inside
// it and holds a matching route, yet it must not be read. When nothing matches, the call says so
// and returns without an error.
TEST_F(Repoint, NoMatchingRouteAndTheEmptyTagSkipsTaggedFolders) {
  write(dir() + "/rt/rtb-2.txt", snapshotText("rtb-2", {{"0.0.0.0/0", "nat-c"}}));
  write(dir() + "/rt/s1/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(logLines(), (Lines{"INFO:- Replace route to nat-a with route to nat-b ",
                               "INFO:  reading route tables from " + dir() + "/rt/",
                               "INFO:  no route to nat-a found!"}));
}

// A route that was a blackhole when the snapshot was taken carried no
// traffic: it is left out with an Alert, the live one beside it is moved.
TEST_F(Repoint, ABlackholeOfTheSnapshotIsNeverMadeLive) {
  // Written by hand because snapshotText() sets neither a State nor an IPv6 destination.
  write(dir() + "/rt/rtb-1.txt",
        R"({"RouteTableId": "rtb-1", "Routes": [)"
        R"({"DestinationCidrBlock": "0.0.0.0/0", "NatGatewayId": "nat-a", "State": "active"},)"
        R"({"DestinationIpv6CidrBlock": "64:ff9b::/96", "NatGatewayId": "nat-a", "State": "blackhole"}]})");
  // One reply for two routes to nat-a: the blackhole must not cause a request of its own.
  caller_->answer(r::ok("X"));
  restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir());
  EXPECT_EQ(requests(), (Lines{"ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b RouteTableId=rtb-1"}));
  EXPECT_EQ(logLines(),
            (Lines{"INFO:- Replace route to nat-a with route to nat-b ",
                   "INFO:  reading route tables from " + dir() + "/rt/",
                   "INFO:  change route from \"0.0.0.0/0 to nat-a\" to \"0.0.0.0/0 to nat-b\" in rtb-1",
                   "WARNING:  **Alert** route 64:ff9b::/96 to nat-a in rtb-1 was a blackhole in " + dir() +
                       "/rt/: left out, not made live"}));
}

TEST_F(Repoint, UnreadableSnapshotFileRaises) {
  write(dir() + "/rt/rtb-1.txt", "{not json");
  // Accepts whatever exception comes. The type and the text are pinned by the test of damaged
  // snapshots that follows.
  EXPECT_THROW(restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir()), std::exception);
}

// A damaged snapshot stops either restore before any request, with an error
// that names the file (and the member it lacks).
TEST_F(Repoint, DamagedSnapshotsAreRefusedNamingTheFile) {
  // The brackets are balanced, so the depth is the only fault. They sit in the route's Tags, which
  // moving a route does not need, so the limit of 512 levels has to hold for the whole file and
  // not just for the members that are used.
  const std::string million = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const std::string natRoute = "{\"DestinationCidrBlock\": \"0.0.0.0/0\", \"NatGatewayId\": \"nat-a\"}";
  // The error texts are compared in full, including the parser's position. The truncated text is
  // 30 characters long, so the parser meets the end of the input at column 31.
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // PATH stands for the file's path
  } cases[] = {
      {"truncated", "{\"RouteTableId\": \"rtb-1\", \"Rou",
       "invalid JSON in PATH: [json.exception.parse_error.101] parse error at line 1, column 31: "
       "syntax error while parsing object key - invalid string: missing closing quote; last read: "
       "'\"Rou'; expected string literal"},
      {"a route nested a million deep",
       "{\"RouteTableId\": \"rtb-1\", \"Routes\": [{\"Tags\": " + million + "}]}",
       "invalid JSON in PATH: nested deeper than 512 levels"},
      {"Routes not a list", "{\"RouteTableId\": \"rtb-1\", \"Routes\": \"x\"}",
       "PATH: 'Routes' holds text: a list is needed"},
      {"without RouteTableId", "{\"Routes\": [" + natRoute + "]}", "PATH has no 'RouteTableId'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every damaged text goes through both restores, which must refuse it with the same words.
    for (const bool toOld : {false, true}) {
      SCOPED_TRACE(toOld ? "restore_route_to_old_natgw_from_backup"
                         : "restore_route_to_new_natgw_from_backup");
      fresh();
      // Clears the file of the round before. The two restores read different places, and a
      // leftover file could be picked up in the wrong round.
      fs::remove_all(dir());
      // The restore to the old gateway looks under a folder named after the VPC, while the other
      // one reads rt/ directly below the folder it is given.
      const std::string path = dir() + (toOld ? "/vpc-1/rt/rtb-1.txt" : "/rt/rtb-1.txt");
      write(path, c.text);
      std::string want = c.error;
      // Each expected text holds PATH exactly once, so one replacement is enough and the search
      // always finds it.
      want.replace(want.find("PATH"), 4, path);
      try {
        if (toOld)
          restore_route_to_old_natgw_from_backup(*ec2_, "vpc-1", "nat-a", dir());
        else
          restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir());
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), want);
      }
      // No reply was queued either: the file has to be refused before EC2 is asked for anything.
      EXPECT_TRUE(requests().empty());
    }
  }
}

// The whole snapshot is read and checked before the first route moves: each
// file's table against its name, each table against the run's VPC. A refused
// snapshot sends no changing request, also when the file at fault comes after
// one whose routes could move. A table that no longer exists has nothing to
// put back and is passed over; one that exists in another VPC is refused.
TEST_F(Repoint, SnapshotIsCheckedWholeBeforeAnyRouteMoves) {
  const std::string folder = dir() + "/rt/s1";
  const std::string describe = "DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1";
  // Sent only for a table that is missing from the VPC's own listing. The look-up by id tells a
  // table that is gone (nothing listed) from one that lives in another VPC (listed).
  const std::string lookUp9 = "DescribeRouteTables Filter.1.Name=route-table-id Filter.1.Value.1=rtb-9";
  const std::string replace = "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b RouteTableId=rtb-1";
  struct Case {
    const char* name;
    std::function<void()> files;
    std::vector<std::string> vpcTables;                     // the run VPC's tables in EC2
    // nullopt and an empty list differ: nullopt queues no second reply because no look-up is
    // expected, while an empty list is a reply that names no table, meaning the table is gone.
    std::optional<std::vector<std::string>> listedById;     // the answer to the look-up of the others
    Lines requests;
    std::string raised;  // "" when it returns
  };
  const auto good = [&] { write(folder + "/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}})); };
  // rtb-9 comes with a good rtb-1, so a refusal over rtb-9 also shows that the route of rtb-1 was
  // held back.
  const auto withRtb9 = [&] {
    good();
    write(folder + "/rtb-9.txt", snapshotText("rtb-9", {{"0.0.0.0/0", "nat-a"}}));
  };
  // The faults show up at two stages. A file that cannot be read or holds another table than its
  // name is refused before any request, so those cases expect none. A table of another VPC is
  // known only after the two look-ups, so these are expected but no ReplaceRoute is.
  const Case cases[] = {
      // No folder: the snapshot found no routed table.
      {"NoFolder", [] {}, {}, std::nullopt, {}, ""},
      {"TablesMoved", good, {"rtb-1"}, std::nullopt, {describe, replace}, ""},
      // The file name kept, the table inside another one.
      {"FileNamesAnotherTable",
       [&] {
         good();
         write(folder + "/rtb-2.txt", snapshotText("rtb-9", {{"0.0.0.0/0", "nat-a"}}));
       },
       {"rtb-1", "rtb-2", "rtb-9"}, std::nullopt, {},
       folder + "/rtb-2.txt holds route table rtb-9, not rtb-2 that its name gives"},
      // Name and table agree, but the table is another VPC's.
      {"TableOfAnotherVpc", withRtb9, {"rtb-1"}, std::vector<std::string>{"rtb-9"}, {describe, lookUp9},
       folder + "/rtb-9.txt names route table rtb-9, which is not a route table of vpc-1"},
      // Deleted since: nothing to put back there, the others move.
      {"TableNoLongerExists", withRtb9, {"rtb-1"}, std::vector<std::string>{}, {describe, lookUp9, replace}, ""},
      {"TruncatedAfterAGoodOne",
       [&] {
         good();
         write(folder + "/rtb-2.txt", "");
       },
       {"rtb-1", "rtb-2"}, std::nullopt, {}, "invalid JSON in " + folder + "/rtb-2.txt: "},
  };
  // Naming the run's VPC is what brings in the table check: the tests that leave it unset expect
  // no DescribeRouteTables. It stays set for all cases, since fresh() does not touch the process
  // state.
  core::setRunVpc(std::string("vpc-1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The cases share one folder, so a file such as rtb-9.txt would otherwise reach the cases
    // after it.
    fs::remove_all(dir() + "/rt");
    c.files();
    std::vector<r::Table> tables;
    // Only the ids matter for the check, so the listed tables carry just a local route.
    for (const auto& id : c.vpcTables) tables.push_back(r::Table{id, {{"10.0.0.0/16", "local"}}});
    // Queued in the order the calls come: the VPC's tables, the look-up by id if there is one,
    // then the replacement. A case that stops early leaves replies over, and the next fresh()
    // drops them.
    caller_->answer(r::routeTables(tables));
    if (c.listedById) {
      std::vector<r::Table> listed;
      for (const auto& id : *c.listedById) listed.push_back(r::Table{id, {{"10.9.0.0/16", "local"}}});
      caller_->answer(r::routeTables(listed));
    }
    caller_->answer(r::ok("ReplaceRoute"));
    std::string raised;
    try {
      restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir(), "s1");
    } catch (const Error& e) {
      raised = e.what();
    }
    // The truncated case gives only the start of its error, so texts are compared as prefixes. An
    // empty expectation would be a prefix of every error, so when either side is empty the two
    // must be equal.
    if (c.raised.empty() || raised.empty()) EXPECT_EQ(raised, c.raised);
    else EXPECT_EQ(raised.substr(0, c.raised.size()), c.raised);
    EXPECT_EQ(requests(), c.requests);
    // A table that is passed over must leave a trace in the log, because the call itself returns
    // as if all had been restored.
    if (std::string(c.name) == "TableNoLongerExists") {
      EXPECT_THAT(logLines(), ::testing::Contains("WARNING:  **Alert** route table rtb-9 of " + folder +
                                                   " no longer exists: nothing to put back there"));
    }
  }
}

// A writer killed before its rename leaves "<name>.tmp.XXXXXX" beside the
// snapshots: no route table, so it is passed over, not read.
TEST_F(Repoint, LeftOverTemporaryFilesAreNoSnapshots) {
  write(dir() + "/rt/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  // Cut off in the middle of a key, so reading it would raise: the test passes only if the file is
  // never parsed.
  write(dir() + "/rt/rtb-1.txt.tmp.Ab12Cd", "{\"RouteTableId\": \"rtb-1\", \"Rou");
  caller_->answer(r::ok("X"));
  restore_route_to_new_natgw_from_backup(*ec2_, "nat-a", "nat-b", dir());
  EXPECT_EQ(requests(), (Lines{"ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-b "
                               "RouteTableId=rtb-1"}));
}

TEST_F(Repoint, RoutesToOldNatGatewayFromThePerVpcLayout) {
  write(dir() + "/vpc-1/rt/rtb-1.txt", snapshotText("rtb-1", {{"0.0.0.0/0", "nat-a"}}));
  // The dry run comes first, on the same files, and must send nothing. fresh() then clears its log
  // lines, so that the lists below hold those of the real run alone.
  fakes::setDryRun(*ec2_);
  restore_route_to_old_natgw_from_backup(*ec2_, "vpc-1", "nat-a", dir());
  EXPECT_TRUE(requests().empty());
  fakes::setDryRun(*ec2_, false);
  fresh();
  // This restore deletes the route and then creates it. The refused delete does not stop the
  // create and is not logged; the refused create ends in an Alert, and the call still returns.
  caller_->answerError(400, r::error("InvalidRoute.NotFound", "none"));
  caller_->answerError(400, r::error("RouteAlreadyExists", "taken"));
  restore_route_to_old_natgw_from_backup(*ec2_, "vpc-1", "nat-a", dir());
  EXPECT_EQ(requests(), (Lines{"DeleteRoute DestinationCidrBlock=0.0.0.0/0 RouteTableId=rtb-1",
                               "CreateRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-a RouteTableId=rtb-1"}));
  EXPECT_EQ(logLines(), (Lines{"INFO:- Restore routes to nat-a from backup " + dir(),
                               "INFO:  restore route 0.0.0.0/0 to nat-a in rtb-1",
                               "WARNING:  **Alert** An error occurred (RouteAlreadyExists) when calling the "
                               "CreateRoute operation: taken"}));
}

TEST_F(Repoint, NonDefaultNatRoutesRemoved) {
  r::Table t1{"rtb-1",
              {{"0.0.0.0/0", "nat-a"}, {"10.0.0.0/8", "nat-a"}, {"172.16.0.0/12", "nat-b"}, {"192.168.0.0/16", "nat-x"},
               {"10.0.0.0/16", "local"}, {"::/0", "nat-a", "destinationIpv6CidrBlock"},
               {"2600::/56", "nat-a", "destinationIpv6CidrBlock"}}};
  r::Table t2{"rtb-2", {{"0.0.0.0/0", "igw-1"}}};
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    bool dryRun;
    bool failFirst;
  };
  const Case cases[] = {{"Listed", {"nat-a", "nat-b"}, false, false},
                        {"DryRun", {"nat-a", "nat-b"}, true, false},
                        {"FailureGoesOn", {"nat-a", "nat-b"}, false, true},
                        {"EmptyList", {}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    fakes::setDryRun(*ec2_, c.dryRun);
    // Needed for the empty list too: the tables are still described, and then nothing in them
    // matches.
    caller_->answer(r::routeTables({t1, t2}));
    if (c.failFirst) caller_->answerError(400, r::error("InvalidRoute.NotFound", "none"));
    else caller_->answer(r::ok("DeleteRoute"));
    caller_->answer(r::ok("DeleteRoute"));
    caller_->answer(r::ok("DeleteRoute"));
    // The walk goes on past a refusal, then the kept route is an error.
    std::string raised;
    try {
      retainQuadZeroNatgwRoutesInRtbs(*ec2_, "vpc-1", c.ids);
    } catch (const Error& e) {
      raised = e.what();
    }
    // Names just the route that is still there; the two deleted after the refusal are not
    // mentioned.
    EXPECT_EQ(raised, c.failFirst ? "route clean-up unfinished: 10.0.0.0/8 to nat-a in rtb-1 not deleted" : "");
    Lines lines{"INFO:- Remove non-quad zero NATgw route from tables"};
    Lines reqs{"DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1"};
    if (!c.ids.empty()) {
      lines.push_back("INFO:  delete route 10.0.0.0/8 to nat-a in rtb-1");
      if (c.failFirst)
        lines.push_back("WARNING:  **Alert** An error occurred (InvalidRoute.NotFound) when calling the "
                        "DeleteRoute operation: none");
      lines.push_back("INFO:  delete route 172.16.0.0/12 to nat-b in rtb-1");
      lines.push_back("INFO:  delete route 2600::/56 to nat-a in rtb-1");
      // A dry run logs the same deletions but sends only the describing request.
      if (!c.dryRun) {
        reqs.push_back("DeleteRoute DestinationCidrBlock=10.0.0.0/8 RouteTableId=rtb-1");
        reqs.push_back("DeleteRoute DestinationCidrBlock=172.16.0.0/12 RouteTableId=rtb-1");
        reqs.push_back("DeleteRoute DestinationIpv6CidrBlock=2600::/56 RouteTableId=rtb-1");
      }
    }
    EXPECT_EQ(logLines(), lines);
    EXPECT_EQ(requests(), reqs);
  }
}

// The check asks about all addresses in one request and reports on each of them. A used address
// ends the run with status 1, but only after the rest have been reported, so "Done" is logged only
// when all are free.
TEST_F(Repoint, EipCheck) {
  struct Case {
    const char* name;
    std::vector<std::string> eips;
    std::string reply;  // "" for a refusal
    int status;         // -1: returned
    Lines lines;
  };
  const Case cases[] = {
      {"AllFree", {"1.1.1.1", "2.2.2.2"}, r::addresses({{"1.1.1.1"}, {"2.2.2.2"}}), -1,
       {"INFO:- Check EIP usage", "INFO:  1.1.1.1 is available.", "INFO:  2.2.2.2 is available.", "INFO:  Done"}},
      {"FirstAndThirdUsedAllReported", {"1.1.1.1", "2.2.2.2", "3.3.3.3"},
       r::addresses({{"1.1.1.1", "eni-1"}, {"2.2.2.2"}, {"3.3.3.3", "eni-3"}}), 1,
       {"INFO:- Check EIP usage", "ERROR:  **Error** 1.1.1.1 is used by eni-1", "INFO:  2.2.2.2 is available.",
        "ERROR:  **Error** 3.3.3.3 is used by eni-3"}},
      // The shape some servers send for a free address: empty members name
      // no interface.
      {"EmptyMembersAreFree", {"1.1.1.1"},
       r::wrap("DescribeAddresses",
               "<addressesSet><item><allocationId>eipalloc-1</allocationId><domain>vpc</domain>"
               "<networkInterfaceId/><tagSet/><instanceId/><publicIp>1.1.1.1</publicIp></item></addressesSet>"),
       -1, {"INFO:- Check EIP usage", "INFO:  1.1.1.1 is available.", "INFO:  Done"}},
      {"Refused", {"9.9.9.9"}, "", 1,
       {"INFO:- Check EIP usage",
        "ERROR:  **Error** An error occurred (InvalidAddress.NotFound) when calling the DescribeAddresses "
        "operation: unknown"}},
      // Asking with no address would list every EIP of the account.
      {"EmptyAsksNothing", {}, "", -1, {"INFO:- Check EIP usage", "INFO:  Done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // With no address no request is expected, so no reply is queued.
    if (!c.eips.empty()) {
      if (c.reply.empty()) caller_->answerError(400, r::error("InvalidAddress.NotFound", "unknown"));
      else caller_->answer(c.reply);
    }
    // No real exit status is negative, so -1 can stand for a call that returned.
    int status = -1;
    try {
      ip::check_eips(*ec2_, c.eips);
    } catch (const ProcessExit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(logLines(), c.lines);
    // Three addresses still make one call, and an empty list makes none.
    EXPECT_EQ(caller_->calls().size(), c.eips.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace corvane::lib::kettlewyn

// The HS spoke, SNAT and resize commands and their mementos.
#include <functional>

#include "commands/history.hpp"
#include "core/rollback_exception.hpp"
#include "core/run_state.hpp"
#include "lib/spoke_cmd.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"
#include "spoke_fixture.hpp"

namespace corvane::lib::spoke::testing {
namespace {

class HsSpoke : public SpokeTest {
 protected:
  // Registers the memento classes, which MementoHistory needs to rebuild records read from a file.
  HsSpoke() { commands::registerAllMementos(); }
};

TEST_F(HsSpoke, FixedSizeWinsEvenWhenEmptyAndNoSizeAtAllSendsNothing) {
  // "fixed" goes to the constructor and "given" to create(). Whether fixed is present decides, not
  // whether it has text: in the third case an empty fixed size is sent as "" and t3.small is
  // ignored.
  const struct { OptText fixed; OptText given; std::string sent; } cases[] = {
      {std::string("c5.large"), std::string("t3.small"), "c5.large"},
      {std::nullopt, std::string("t3.small"), "t3.small"},
      {std::string(""), std::string("t3.small"), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case (p0, p1, p2), so that no creation meets the gateway of the case
    // before.
    const std::string name = "p" + std::to_string(n++);
    HsSpokeCmd(std::string("acct"), name, c.fixed, std::string("vpc-1"), std::string("eu-west-1"))
        .create("10.0.1.0/24", std::nullopt, c.given, std::string("ignored-ha"));
    const auto sent = controller_->requests().front();
    EXPECT_EQ(sent.formValue("gw_size"), c.sent) << name;
    // The HA name passed to create() is dropped because the command makes a primary unless its
    // last constructor argument is false.
    EXPECT_FALSE(sent.formValue("ha_gw_name").has_value());
    controller_->clearRequests();
  }
  // The size is checked before anything is sent. The loop cleared the requests after its last
  // case, so the empty list below belongs to this call.
  EXPECT_THROW(HsSpokeCmd(std::string("acct"), std::string("p9")).create("10.0.1.0/24", std::nullopt, std::nullopt),
               ValueError);
  EXPECT_TRUE(controller_->requests().empty());
}

TEST_F(HsSpoke, FailedHaCreationRaisesNamingThePrimary) {
  // No primary "p": the HA creation and the primary's listing are refused.
  HsSpokeCmd ha(std::nullopt, std::string("p"), std::nullopt, std::nullopt, std::nullopt, false);
  try {
    ha.create("10.0.2.0/24", std::nullopt, std::string("t3.small"), std::string("p-h"));
    FAIL() << "no exception";
  } catch (const core::TessaroRollbackException& e) {
    EXPECT_EQ(std::string(e.what()), "Spoke gateway p creation failure");
  }
  // The creation is the first request; the listing of the primary comes after it.
  EXPECT_EQ(controller_->requests()[0].formValue("primary_gw_name"), "p");
  EXPECT_EQ(controller_->requests()[0].formValue("ha_gw_name"), "p-h");
}

TEST_F(HsSpoke, DryRunGivesAMementoOfTheDryRunRecord) {
  core::Globals::dry_run = true;
  auto memento = HsSpokeCmd(std::string("acct"), std::string("p"), std::nullopt, std::string("vpc-1"),
                            std::string("eu-west-1"))
                     .create("10.0.1.0/24", std::nullopt, std::string("t3.small"));
  // The record holds nothing but the name the command was given, as no gateway exists to read
  // further fields from.
  EXPECT_EQ(memento->toDict(), (Json{{"spoke_info", {{"gw_name", "p"}}}}));
  // The listing is still sent in a dry run; the creation is not.
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_vpcs_summary"}));
}

TEST_F(HsSpoke, MementoReadBackFromFileDeletesItsOwnHaGatewayAndCounts) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  commands::MementoHistory::init(tempDir());
  // No HA name is given, yet the memento has to hold "p-hagw": with the primary's name in it, the
  // undo would delete "p" instead.
  auto memento = HsSpokeCmd(std::nullopt, std::string("p"), std::nullopt, std::nullopt, std::nullopt, false)
                     .create("10.0.2.0/24", std::string("203.0.113.7"), std::string("t3.small"));
  EXPECT_EQ(memento->getSpokeInfo()["gw_name"], "p-hagw");
  commands::MementoHistory::append(*memento, true);

  // Stands for the start of a new process. The classes, the transport, the controller's address
  // and the session are then set again, and the classes must be known before the record is
  // rebuilt.
  resetProcessState();
  commands::registerAllMementos();
  lib::setControllerTransport(http::makeCurlTransport({controller_->caFile()}));
  core::Globals::controller_ip = controller_->address();
  core::Globals::CID = controller_->openSession();  // a later run's login
  commands::MementoHistory::init(tempDir());
  // The count comes from the file, since the state in memory was reset.
  EXPECT_EQ(commands::MementoHistory::getDeployedSpokeCount(), 1);
  controller_->clearRequests();
  auto rebuilt = commands::MementoHistory::pop();
  EXPECT_EQ(rebuilt->toDict(), memento->toDict());
  rebuilt->restore();
  // The gateway is looked up first (listed, and where), then deleted.
  const auto requests = controller_->requests();
  // ASSERT, because requests[2] is read below and a shorter list has no such element.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways", "get_gateway_info",
                                                 "delete_multicloud_gateway"}));
  EXPECT_EQ(requests[2].form, (fakes::Fields{{"CID", core::Globals::CID},
                                             {"action", "delete_multicloud_gateway"},
                                             {"gw_name", "p-hagw"}}));
  // The primary is untouched; only its HA gateway is gone.
  EXPECT_EQ(controller_->gatewayNames(), (std::vector<std::string>{"p"}));
}

using Snat = SpokeTest;

TEST_F(Snat, EnableAndDisableSendTheNameAndTheRunsSession) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  auto memento = SnatCmd("p").enable();
  EXPECT_EQ(memento->toDict(), (Json{{"spoke_gw_name", "p"}}));
  // Taken before Globals::CID is replaced, so that the two requests can be told apart by their
  // session.
  const std::string firstCid = cid();
  core::Globals::CID = controller_->openSession();
  // The record holds the gateway's name and no session, so the undo has to use the session of the
  // run that performs it.
  auto rebuilt = SnatEnableMemento::fromDict(memento->toDict());
  rebuilt->restore();
  const auto requests = controller_->requests();
  // One enable, two requests to look up the gateway and one disable make four, which puts the
  // disable at index 3.
  ASSERT_EQ(requests.size(), 4u);  // the look-up of the gateway in between
  EXPECT_EQ(requests[0].form, (fakes::Fields{{"CID", firstCid}, {"action", "enable_snat"}, {"gateway_name", "p"}}));
  EXPECT_EQ(requests[3].form,
            (fakes::Fields{{"CID", core::Globals::CID}, {"action", "disable_snat"}, {"gateway_name", "p"}}));
  // The two replies are logged in different forms: enable picks out the return value and the
  // result, disable writes the whole reply.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Enable Single IP SNAT on spoke gateway p",
                         "INFO:  Returned: True  Result: SNAT is enabled on p.",
                         "INFO:- Disable SNAT on spoke gateway p",
                         "INFO:  {'return': True, 'results': 'SNAT is disabled on p.'}"}));
}

TEST_F(Snat, TheTwoFunctionsTakeTheirArgumentsInOppositeOrders) {
  addPrimary("p", "vpc-1", "10.0.1.0/24");
  // A session other than the run's, which shows that both functions send the one they are passed.
  const std::string other = controller_->openSession();
  // The name comes first here and the session last; disable_snat takes them the other way round.
  // Both are strings, so swapped arguments would still compile and would send the session as the
  // gateway's name.
  enableSNAT("p", url(), other);
  disable_snat(other, url(), "p");
  const auto requests = controller_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].form, (fakes::Fields{{"CID", other}, {"action", "enable_snat"}, {"gateway_name", "p"}}));
  EXPECT_EQ(requests[1].form, (fakes::Fields{{"CID", other}, {"action", "disable_snat"}, {"gateway_name", "p"}}));
  EXPECT_EQ(requests[1].method, "POST");
}

// A refusal that carries results too is still a refusal: before, its
// "Returned" line was taken for success and SNAT was recorded as on.
TEST_F(Snat, RefusalWithResultsIsStillARefusal) {
  // The reply is HTTP 200 and has results; only its "return": false marks the refusal. It is given
  // once, and only to enable_snat.
  controller_->answerNext(200, "application/json",
                          R"({"return": false, "results": "not enabled", "reason": "busy"})", 1, "enable_snat");
  EXPECT_THROW(SnatCmd("p").enable(), TessaroException);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Enable Single IP SNAT on spoke gateway p",
                         "ERROR:  {'return': False, 'results': 'not enabled', 'reason': 'busy'}",
                         "INFO:  Returned: False  Result: not enabled"}));
}

TEST_F(Snat, RefusalsAndDryRun) {
  // Enable refused: the check's ERROR, then raised naming the gateway and the
  // reason, and no memento (SNAT the controller did not turn on is never
  // recorded as on).
  try {
    SnatCmd("nope").enable();
    // ADD_FAILURE and not FAIL, which would leave the test before the disable half has run.
    ADD_FAILURE() << "returned";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the controller refused to enable SNAT on spoke gateway nope: Gateway nope does not exist.");
  }
  // Disable refused: one ERROR line, and raised, naming the gateway (an
  // undo that was not done never passes for done).
  try {
    SnatCmd("nope").disable();
    ADD_FAILURE() << "returned";
  } catch (const Error& e) {
    // rfind with position 0 tests for a prefix, so the wording of the reason after the colon is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("the controller refused to disable SNAT on spoke gateway nope: ", 0), 0u)
        << e.what();
  }
  // Without results in the reply, no "Returned" line follows the ERROR line, unlike in the test
  // above.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Enable Single IP SNAT on spoke gateway nope",
                         "ERROR:  {'return': False, 'reason': 'Gateway nope does not exist.'}",
                         "INFO:- Disable SNAT on spoke gateway nope",
                         "ERROR:  {'return': False, 'reason': 'Gateway nope does not exist.'}"}));
  controller_->clearRequests();
  core::Globals::dry_run = true;
  // Enable still returns a memento in a dry run. Neither call sends a request, not even a look-up.
  EXPECT_EQ(SnatCmd("x").enable()->spoke_gw_name, "x");
  SnatCmd("x").disable();
  EXPECT_TRUE(controller_->requests().empty());
}

using Resize = SpokeTest;

TEST_F(Resize, SendsAChangeOnlyWhenTheSizeDiffersCaseSensitively) {
  addPrimary("p", "vpc-1", "10.0.1.0/24", "t3.small");
  // The old size "x" is wrong on purpose: the decision compares the new size with the one the
  // controller reports, so nothing is changed.
  ResizeSpokeGatewayCmd("p", "x", "t3.small").execute();
  EXPECT_EQ(actions(), (std::vector<std::string>{"get_gateway_info"}));
  const auto query = controller_->requests()[0];
  EXPECT_EQ(query.method, "GET");
  EXPECT_EQ(query.query, (fakes::Fields{{"CID", cid()}, {"action", "get_gateway_info"}, {"gateway_name", "p"}}));
  controller_->clearRequests();
  // "T3.small" differs from the reported "t3.small" in case alone, and that is enough for a change
  // to be sent.
  auto memento = ResizeSpokeGatewayCmd("p", "t3.small", "T3.small").execute();
  EXPECT_EQ(actions(), (std::vector<std::string>{"get_gateway_info", "change_gateway_size"}));
  EXPECT_EQ(controller_->requests()[1].form, (fakes::Fields{{"CID", cid()}, {"action", "change_gateway_size"},
                                                            {"gw_name", "p"}, {"gw_size", "T3.small"}}));
  EXPECT_EQ(memento->toDict(),
            (Json{{"spoke_gw_name", "p"}, {"from_gw_size", "t3.small"}, {"to_gw_size", "T3.small"}}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Set spoke gateway p to t3.small",
                         "INFO:  no need to resize,  p instance size is already set to t3.small",
                         "INFO:- Set spoke gateway p to T3.small",
                         "INFO:  Returned: True  Result: Gateway p is resized to T3.small."}));
  controller_->clearRequests();
  ResizeSpokeGatewayMemento::fromDict(memento->toDict())->restore();
  // The undo first looks the gateway up (two requests), then runs a normal resize, which asks for
  // the size again before it changes it.
  EXPECT_EQ(actions(), (std::vector<std::string>{"list_primary_and_ha_spoke_gateways", "get_gateway_info",
                                                 "get_gateway_info", "change_gateway_size"}));
  EXPECT_EQ(controller_->requests()[3].formValue("gw_size"), "t3.small");
  EXPECT_EQ(controller_->gateway("p")->at("vpc_size"), "t3.small");
}

TEST_F(Resize, DryRunAndRefusedQuerySendNoChange) {
  core::Globals::dry_run = true;
  auto memento = ResizeSpokeGatewayCmd("p", "a", "b").execute();
  // The old size in the memento is the caller's argument, not a value read from the controller,
  // which has no gateway "p" here.
  EXPECT_EQ(memento->from_gw_size, "a");
  core::Globals::dry_run = false;
  // A refused size query is logged and the call returns, whereas a refused change raises, as the
  // next test shows.
  ResizeSpokeGatewayCmd("p", "a", "b").execute();
  EXPECT_EQ(actions(), (std::vector<std::string>{"get_gateway_info", "get_gateway_info"}));
  // The ERROR line follows the second heading, so it comes from the real run; the dry run passes
  // over the refusal without logging it.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO:- Set spoke gateway p to b", "INFO:- Set spoke gateway p to b",
                         "ERROR:  {'return': False, 'reason': 'Gateway p does not exist.'}"}));
}

// A resize that the controller refuses, answers without results, or drops
// raises an error that names the action, the gateway and the reason (or the
// transport failure), never the session id.
TEST_F(Resize, AFailedChangeRaisesNamingTheActionTheGatewayAndTheReason) {
  const struct {
    const char* name;
    std::function<void()> inject;
    std::string what;
  } cases[] = {
      {"refused", [&] { controller_->refuseNext("change_gateway_size", "busy"); },
       "the controller refused change_gateway_size for spoke gateway p (to c5.large): busy"},
      {"HTTP 500 without results",
       [&] { controller_->answerNext(500, "application/json", R"({"return": true})", 1, "change_gateway_size"); },
       "The controller's reply to change_gateway_size for spoke gateway p (to c5.large) has no results"},
      {"connection dropped", [&] { controller_->dropNextConnections(1, "change_gateway_size"); },
       "change_gateway_size for spoke gateway p got no answer from the controller: POST " + url() +
           ": connection failed (Empty reply from server)"},
  };
  // One gateway serves all the cases. This works because each failed change leaves it at t3.small,
  // as checked at the end of the loop, so the next case again has something to change.
  addPrimary("p", "vpc-1", "10.0.1.0/24", "t3.small");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets up one fault for change_gateway_size alone; the size query before it is answered as
    // usual.
    c.inject();
    try {
      ResizeSpokeGatewayCmd("p", "t3.small", "c5.large").execute();
      ADD_FAILURE() << "nothing raised";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
      // The message may quote the controller's address, but the session id must not appear in it.
      EXPECT_EQ(std::string(e.what()).find(cid()), std::string::npos);
    }
    EXPECT_EQ(controller_->gateway("p")->at("vpc_size"), "t3.small");
  }
}

// Every spoke gateway undo asks the controller first: a gateway it no longer
// lists is undone already (nothing sent), one that lies in another VPC than
// the run's is left alone, and a refusal fails the undo, so that its record
// stays.
TEST_F(HsSpoke, UndoAsksTheControllerFirstAndRaisesWhenNotDone) {
  struct Row {
    const char* name;
    std::function<void()> prepare;             // gateways and faults
    std::function<void()> undo;                // the memento's restore()
    std::string error;                         // "" when the undo returns
    std::vector<std::string> changes;          // changing actions sent
  };
  const auto undoDelete = [] { HsSpokeCreateMemento(Json{{"gw_name", "p"}}).restore(); };
  const auto undoSnat = [] { SnatEnableMemento("p").restore(); };
  const auto undoResize = [] { ResizeSpokeGatewayMemento("p", "t3.small", "c5.large").restore(); };
  // The gateway stands at c5.large, as after the resize being undone, so going back to t3.small is
  // a real change.
  const auto inVpc1 = [this] { addPrimary("p", "vpc-1", "10.0.1.0/24", "c5.large"); };
  const auto inVpc2 = [this] { addPrimary("p", "vpc-2", "10.0.1.0/24", "c5.large"); };
  const std::string elsewhere = "spoke gateway p lies in vpc-2, not in this run's VPC vpc-1: it is left alone";
  // Expected changes count what was sent, not what took effect: a refused action is still listed,
  // while a gateway that is gone or in another VPC gives an empty list.
  const std::vector<Row> rows = {
      {"delete: gone already", [] {}, undoDelete, "", {}},
      {"delete: another VPC's", inVpc2, undoDelete, elsewhere, {}},
      {"delete: refused", [&] { inVpc1(); addHa("p-hagw", "p", "vpc-1", "10.0.2.0/24"); }, undoDelete,
       "the controller refused to delete spoke gateway p: Please delete the HA gateways of p first.",
       {"delete_multicloud_gateway"}},
      {"delete: done", inVpc1, undoDelete, "", {"delete_multicloud_gateway"}},
      {"SNAT: gone with its gateway", [] {}, undoSnat, "", {}},
      {"SNAT: off already", inVpc1, undoSnat, "", {}},
      {"SNAT: another VPC's", [&] { inVpc2(); SnatCmd("p").enable(); }, undoSnat, elsewhere, {}},
      {"SNAT: refused", [&] { inVpc1(); SnatCmd("p").enable(); controller_->refuseNext("disable_snat", "busy"); },
       undoSnat, "the controller refused to disable SNAT on spoke gateway p: busy", {"disable_snat"}},
      {"resize: gone", [] {}, undoResize, "", {}},
      {"resize: another VPC's", inVpc2, undoResize, elsewhere, {}},
      {"resize: refused", [&] { inVpc1(); controller_->refuseNext("change_gateway_size", "busy"); }, undoResize,
       "the controller refused to set spoke gateway p to t3.small: busy", {"change_gateway_size"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Empties just the gateways and keeps the rest of the controller's state, so each row starts
    // without the gateways of the row before.
    Json empty = controller_->state();
    empty["gateways"] = Json::array();
    controller_->replaceState(empty);
    core::setRunVpc(std::string("vpc-1"));
    row.prepare();
    // Taken after prepare(), and the requests are cleared next, so that gateways added and SNAT
    // enabled there do not count as changes of the undo.
    const auto before = controller_->state()["gateways"];
    controller_->clearRequests();
    try {
      row.undo();
      // Reached when the undo returns; a row that expects an error then fails here. In the other
      // direction, a row with an empty error fails in the catch, where the message is compared
      // with "".
      EXPECT_EQ(row.error, "") << "returned";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
    std::vector<std::string> changes;
    // Each action whose name does not begin with "list_" or "get_" counts as a change, so an
    // unexpected one of any other name would fail the row.
    for (const std::string& a : actions())
      if (a.rfind("list_", 0) != 0 && a.rfind("get_", 0) != 0) changes.push_back(a);
    EXPECT_EQ(changes, row.changes);
    // Rows that succeed may alter the gateways, for example by deleting one, so only the failing
    // rows are compared with the state before.
    if (!row.error.empty()) {
      EXPECT_EQ(controller_->state()["gateways"], before) << "nothing changed";
    }
  }
  // The run's VPC is shared state outside the fixture; left set, it could make undo calls in later
  // tests refuse gateways of other VPCs.
  core::setRunVpc(std::nullopt);
}

}  // namespace
}  // namespace corvane::lib::spoke::testing

#pragma once
// The first-run NAT gateway discovery (command 0 of history.json), one way
// for every mode:
//   1. the VPC's available NAT gateways (lib::quorrel::get_existing_natgws),
//      private ones set aside, each with WARNING "  **Alert** private NAT
//      gateway <id> left in place" (isPrivateNatgw): the steps below and the
//      mode see only the public ones;
//   2. none left: the stop line on the standard output, status 1, before
//      anything is written (no backup, no record), so every later run looks
//      again and stops again; with recordNone (garbisk, ostrelun, trulbeck)
//      the empty list goes through steps 5 to 7 like any other and the stop
//      follows its record;
//   3. the "requires two" check where the mode places it (below);
//   4. the mode's beforeBackup step, then its beforeBackupInOrder step,
//      when it has them;
//   5. the route tables that use them backed up (and tagged) in the folder;
//   6. sized (DetermineGwSizeCmd, for numberOfSpokes spoke gateways) or
//      taken as they are (extract_natgw_infos);
//   7. recorded as command 0 of the current command history — only when the
//      list holds NAT gateways, or with recordNone.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/handler_steps.hpp"
#include "lib/quorrel.hpp"

namespace corvane::commands::steps {

// The stop of a VPC without an available (public) NAT gateway.
inline constexpr const char* kCleanupDoneLine =
    "**Error** cleanup has been done, rollback is not allowed!";

// A NAT gateway that cannot hand an EIP to a spoke gateway: ConnectivityType
// "private", or a first address whose PublicIp is absent, null, not text or
// empty (or no address at all); aws::natGatewayIsPrivate.
bool isPrivateNatgw(const Json& natgw);

// Where the check "fewer than two NAT gateways stop the run" sits.
enum class PairCheck {
  kNone,             // no such check
  kBeforeWriting,    // with the empty check: nothing backed up, nothing recorded
  kBeforeRecording,  // after the backup (and afterBackup), before the record
  kAfterRecording,   // the list of one stays recorded, then the stop
};

// The list of step 6 (sized, or taken as EC2 describes them), made when
// first asked for.
using InOrder = std::function<const lib::quorrel::NatGwInfoList&()>;

struct DiscoverOptions {
  // Folder of the route table backups; the command history must already be
  // bound to the folder command 0 goes to. Empty: the run's folder.
  std::string folder;
  // The tag the backed-up route tables get (nullptr: none).
  Json routeTag = nullptr;
  // A VPC without NAT gateway prints kCleanupDoneLine and stops; otherwise
  // the empty list goes on (and is never recorded).
  bool stopWhenNone = true;
  // With stopWhenNone: a VPC without NAT gateway is recorded as command 0
  // with an empty list before kCleanupDoneLine stops the run, so that a
  // later run takes that list (and has no record to work on).
  bool recordNone = false;
  // Called with the NAT gateways kept, after the checks and before the
  // backup (a mode's own refusals and preparations).
  std::function<void(const Json& natgws)> beforeBackup;
  // Called after beforeBackup, with the NAT gateways kept and the list of
  // step 6 on demand: a check that needs the sizing's order before anything
  // is written. Asked for, the list is made then (step 6 takes it as made).
  std::function<void(const Json& natgws, const InOrder& inOrder)> beforeBackupInOrder;
  // Called once the route tables are backed up (an upload, a log block).
  std::function<void()> afterBackup;
  // Sized for the spoke gateways, or taken as EC2 describes them.
  bool size = true;
  // Record the list as command 0.
  bool record = true;
  // The "requires two" stop: "**Error** [<pairMode> ]requires two Natgw,
  // only <n> is found", on the standard output, or as ERROR on the run's
  // logger when pairLogged.
  PairCheck pair = PairCheck::kNone;
  std::string pairMode;
  bool pairLogged = false;
};

struct Discovery {
  Json natgws = Json::array();        // the EC2 descriptions kept
  lib::quorrel::NatGwInfoList infos;  // sized or extracted, as recorded
};

// Discovery in the run's VPC, logged on run.loggerName, written to
// options.folder or else the run's folder. A run opened with kRouteTag whose
// configuration has no tag_route_table stops first, with the settings'
// KeyError naming it, before any request.
Discovery discoverNatgws(const HandlerRun& run, const DiscoverOptions& options);

}  // namespace corvane::commands::steps

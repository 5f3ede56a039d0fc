#pragma once
// Steps that the migration handlers share, so that every mode starts a run,
// looks NAT gateways up, resumes and fails the same way:
//   - the run start-up: per-VPC settings, AWS clients (stored in Globals
//     before any client is taken, with the libraries' VPC-folder setting),
//     the controller password, login and account, the S3 mirror;
//   - the spoke gateway tag and the reading of hs_mode and enable_test;
//   - the memento guard that checks the class of every step it skips, so a
//     run whose configuration changed stops before it changes anything;
//   - the check that no route leads to a NAT gateway about to be deleted;
//   - the stop that prints its line on the standard output;
//   - the guarded runner of every execute and revert: what a failure
//     undoes, where the folder is uploaded, the status.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/history.hpp"
#include "core/gorvinth.hpp"
#include "core/undo_plan.hpp"
#include "lib/brackwen.hpp"
#include "lib/kettlewyn_revert.hpp"
#include "lib/spoke_cmd.hpp"

namespace corvane::commands::steps {

using Json = nlohmann::ordered_json;
using OptText = std::optional<std::string>;

// The groups of settings a run uses beyond those every run reads. A run
// names its groups when it opens, and every setting of them is read and
// checked then, before any request.
enum Uses : unsigned {
  kNoMore = 0,
  kController = 1u << 0,        // controller_ip, controller_user,
                                // controller_password_env, aws_account_name,
                                // ctrl_role_app, ctrl_role_ec2, and the two
                                // gateway roles when present
  kSpokes = 1u << 1,            // spoke_gw_name, spoke_gw_size (text or none)
  kSpokeName = 1u << 2,         // spoke_gw_name alone
  kSpokeTag = 1u << 3,          // spoke_gw_tag (present; text, empty or none)
  kRouteTag = 1u << 4,          // tag_route_table (needed by a discovery)
  kRouteTagIfPresent = 1u << 5, // tag_route_table when present
  kTests = 1u << 6,             // enable_test, and when on the two test files
};

// The settings of a run, read once with their types (core/record_access's
// setting readers). Every run reads vpc_id, region, hs_mode and s3_bucket;
// the others only for the groups it uses (unread ones stay empty).
struct RunSettings {
  std::string vpc_id;
  std::string region;  // a region name (core::regionSetting)
  // The whole number hs_mode equals (2.0 is 2), or no value when it equals
  // none (text such as "2"): such a value matches neither 1 nor 2.
  std::optional<long long> hs_mode = 2;
  OptText s3_bucket;
  // kController (controller_ip a host and optional port: core::hostSetting)
  std::string controller_ip, controller_user, controller_password_env, aws_account_name;
  // kSpokes / kSpokeName
  OptText spoke_gw_name, spoke_gw_size;
  // kSpokeTag: the tag as the spoke gateways get it (spokeGwTag)
  OptText spoke_gw_tag;
  // kRouteTag / kRouteTagIfPresent: no value, or {key, value} of text
  // (the key not empty). With kRouteTag the setting may be left out: only a
  // first-run discovery needs it (discoverNatgws refuses its absence).
  Json tag_route_table = nullptr;
  bool routeTagMissing = false;
  // kTests: on only when enable_test equals true (true or 1); any other
  // value means no tests, and the test files are then not read.
  bool testsOn = false;
  std::string input_test_config, output_test_config;

  // s3_bucket as the snapshot commands take it: the text, or no value.
  Json s3BucketValue() const { return s3_bucket ? Json(*s3_bucket) : Json(nullptr); }
};

// Reads and checks the settings of `ca` for `uses`, the workflow account of
// the S3 mirror included (core::workflowAccount); the first that is missing
// or of the wrong type or form raises the setting reader's error naming it.
// With kSpokeTag the tag is paired here: an odd number of items logs its
// line on `loggerName` and ends the process (spokeGwTag), before any
// request.
RunSettings readRunSettings(const core::gorvinth& ca, unsigned uses,
                            const std::string& loggerName = "corvane.commands");

// What the start-up of a handler run holds for the rest of the run.
struct HandlerRun {
  std::string loggerName;                    // "corvane.commands.<mode>"
  std::shared_ptr<core::gorvinth> ca;        // per-VPC settings
  RunSettings settings;                      // read once, in openRun
  std::string vpc_id;                        // settings.vpc_id
  std::string password;                      // kController: the controller password
  std::shared_ptr<lib::AwsClientManager> clients;
  std::shared_ptr<aws::Ec2Client> ec2;
  std::shared_ptr<aws::CloudWatchClient> cw;
  std::shared_ptr<aws::S3Client> s3;
  std::string folder;                        // the VPC backup folder
};

// Settings of `config` (readRunSettings with `uses`: a refused setting ends
// the start-up before any client is made), with kController the controller
// password (controllerPassword: an unset variable ends the start-up before
// any request, AWS or controller), then its AwsClientManager,
// stored at once in Globals::aws_client_manager, then the libraries'
// VPC-folder setting (the VPC backup folder, so stored folders are read only
// inside it) and run VPC (the settings' vpc_id, so restores touch only its
// spoke gateways), then the EC2, CloudWatch and S3 clients in that order.
HandlerRun openRun(const Json& config, const std::string& loggerName, unsigned uses = kNoMore);

// The controller password from the environment variable named by the
// setting controller_password_env. When that variable is unset or empty:
// ERROR "**Error** environment variable <name> is not set" on loggerName and
// the process ends with status 1 (ProcessExit), before any controller
// request.
std::string controllerPassword(const core::gorvinth& ca, const std::string& loggerName);

// getCid with controller_ip, controller_user and the password, then
// Globals::CID and Globals::controller_ip, in that order.
void loginController(const core::gorvinth& ca, const std::string& password);
// The same with the run's settings and password.
void loginController(const HandlerRun& run);

// CreateTessaroAccount of the settings, then its execute(): the controller
// holds the VPC's account afterwards.
void ensureControllerAccount(const core::gorvinth& ca);

// The S3 mirror of the VPC backup folder copied down (local files win), and
// the folder copied up.
void downloadFolder(const HandlerRun& run);
void uploadFolder(const HandlerRun& run);

// The spoke gateway tag of the setting spoke_gw_tag (the key must be there),
// as readRunSettings made it with kSpokeTag: no value for no value or empty
// text; the text unchanged when it holds a ":"; otherwise the
// comma-separated items, leading commas dropped, paired as "k1:v1,k2:v2".
// An odd number of items has logged "spoke_gw_tag: <spoke_gw_tag>
// mismatched" at ERROR on the run's logger and ended the process with
// status 1 when the run opened.
OptText spokeGwTag(const HandlerRun& run);

// The number of spoke gateways for n NAT gateways: n with hs_mode 2, else
// Globals::HS_LIMIT when it is smaller than n, else n.
int numberOfSpokes(const RunSettings& settings, int n);

// The size of the spoke gateway that replaces a stored NAT gateway record:
// the record's size, or, for a record the sizing did not serve (only the
// first spoke-gateway-count records get one), the size for its bps.
OptText spokeSizeOfRecord(const Json& record);

// --- Memento guard -------------------------------------------------------------

// A stop (status 1) raised before the run changed anything, neither a
// history nor a step: the memento guard's refusal when this process has
// written no history.json or memento.json. The S3 mirror is left as it is.
struct UnchangedStop : ProcessExit {};

// The positional memento guard of MementoHistory::is_memento_exist(), which
// also checks what it skips. done() advances it once per recorded step: true
// when the step at this position is already recorded. Then the record's
// stored class must be `expected` (or one of them); otherwise ERROR
// "  **Error** memento history does not match this run (position <N>:
// expected <X>, found <Y>)" on loggerName (X the expected names joined by
// " or ") and the process ends with status 1. Every "true" comes before the
// first "false", so a mismatch stops the run before its steps change
// anything; when this process has written no history at all, the stop is an
// UnchangedStop, which guarded() passes on without an upload.
class StepGuard {
 public:
  explicit StepGuard(std::string loggerName);
  bool done(const std::string& expected);
  bool done(const std::vector<std::string>& expected);
  // The position the next done() looks at, from 0.
  std::size_t position() const { return position_; }

  // The replacement loops undo on failure the current command group only,
  // never a completed one. beginGroup() marks that the steps from the next
  // done() on belong to a new group (a NAT gateway record, or a step after
  // the records); groupStarted() tells whether memento.json holds a record
  // of that group, appended in this run or an earlier one: only then does
  // the failure path have a group of its own to undo. A group whose first
  // step failed has none, and undoing the newest begin mark would take back
  // the previous, completed group. Before the first beginGroup() (the
  // baseline test) no group has begun.
  void beginGroup() {
    groupStart_ = position_;
    groupBegun_ = true;
  }
  bool groupStarted() const;

 private:
  std::string loggerName_;
  MementoGuard guard_;
  std::size_t position_ = 0;
  std::size_t groupStart_ = 0;
  bool groupBegun_ = false;
};

// --- Before deleting a NAT gateway ----------------------------------------------

// Not in a dry run: one DescribeRouteTables of the VPC (every page); when a
// route of any table targets one of nat_gw_ids, raises corvane::Error
// "NAT gateway <id> still carries routes in <rtb-a>, <rtb-b>" for the first
// such NAT gateway of the list (the tables in EC2's order) so that the
// caller's failure path runs and nothing is deleted. No request for an
// empty list. The clean-up asks this; the deletion of one record's NAT
// gateway asks lib::quorrel::NatGwCmd with check_routes, which checks the
// NAT gateway it really deletes.
void refuseWhileRouted(aws::Ec2Client& ec2, const std::string& vpc_id, const std::vector<std::string>& nat_gw_ids);
void refuseWhileRouted(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& nat_gw_id);

// The --cleanup of the modes that delete what NAT gateways a VPC has left:
// outside a dry run, when a route still uses one of the VPC's available NAT
// gateways, ERROR "  **Error** NAT gateway <id> still carries routes in
// <tables>" on loggerName and the process ends with status 1, nothing
// deleted (the VPC would lose that egress). Otherwise CleanupNatGwCmd
// deletes them all, each waited for.
void cleanUpNatgws(aws::Ec2Client& ec2, const std::string& vpc_id, const std::string& region,
                   const std::string& loggerName);

// --- Before single-IP SNAT takes over --------------------------------------------

// The modes that turn single-IP SNAT on (ostrelun, trulbeck, drommick, peskarin) decide every
// route before their first change: one DescribeRouteTables of the VPC, and
// for each route lib::kettlewyn::routesSnatCannotCarry names (with
// `deletedNats` the NAT gateways the run deletes; none for a mode that keeps
// them), ERROR "  **Error** route <destination> to <target> in <rtb> cannot
// be carried: <why>; nothing was changed" on run.loggerName, then the
// process ends with status 1. Also in a dry run, which would stop the same.
void refuseRoutesSnatCannotCarry(const HandlerRun& run, const std::vector<std::string>& deletedNats);

// --- Stops -----------------------------------------------------------------------

// The stops an operator reads on the console: `line` on the standard output
// (not the log), then the end of the process with status 1 (ProcessExit).
[[noreturn]] void stopWithLine(const std::string& line);

// --- The guarded runner --------------------------------------------------------------

// Every handler execute and revert runs the part of its work that changes
// AWS, the controller or the backup folder through guarded(run, guard, body).
// What comes before it (settings, login, the S3 download, and the histories
// a mode reads up front) stays outside: a revert whose memento.json cannot be
// read stops with nothing uploaded, so the mirror keeps its copy.
//
// The contract of guarded():
//   body returns        the folder is uploaded (not with Uploads::kNone);
//                       guarded returns.
//   body stops          (ProcessExit: a stop line, a fatal condition of a
//                       library, a memento guard mismatch) the stop passes on
//                       with its status. Nothing is undone. The folder is
//                       uploaded only with Uploads::kOnEveryExit (a revert);
//                       an UnchangedStop (the guard's mismatch before anything
//                       changed) passes on without the upload even then:
//                       nothing is changed, S3 included.
//   body fails          (any corvane or std failure) ERROR "  **Error** <text>"
//                       on run.loggerName and "Traceback: <text>" on the
//                       standard error (neither for a failure that
//                       guard.quiet takes); then guard.undo (see below), whose
//                       own failure is logged the same way and ends the undo
//                       (the record it could not undo stays); then the folder
//                       is uploaded (not with Uploads::kNone) and the process
//                       ends with status 1 (ProcessExit{1}).
//
// Where the folder is uploaded (guard.uploads), per mode:
//   kOnEnd              (the default) on return and after a failure, never on
//                       a stop: the execute of ostrelun, trulbeck, garbisk,
//                       fennimar, wendlish, brisolde and drommick. A stop
//                       leaves the mirror as the last upload made it.
//   kOnEveryExit        on return, after a failure and on a stop: every
//                       revert (revertGuard()), so that a revert that ended
//                       early never leaves the mirror holding records it
//                       undid, which a later revert would undo again.
//   kNone               never: peskarin's deployment, whose one upload comes
//                       before it (after the route-table snapshot); a failure
//                       of the deployment or SNAT leaves the mirror as that
//                       upload made it.
// Modes upload outside guarded() too, where their runs say: after the
// discovery's route-table snapshot (peskarin, drommick).
//
// What a failure undoes (guard.undo), per mode:
//   nothing             (an empty Undo) the steps recorded stay, and a re-run
//                       resumes after them: garbisk, fennimar, wendlish,
//                       brisolde, peskarin, and every revert (a restore that
//                       fails keeps its record for the next --revert).
//   undoCurrentGroup    the newest command group, only when memento.json holds
//                       a record of the group in hand: the replacement loop
//                       of ostrelun and trulbeck. A completed group is never
//                       taken back.
//   the mode's own      drommick undoes its newest group (the spoke gateways,
//                       or SNAT with the snapshot routes) for a failure that
//                       asks for it (core::TessaroRollbackException) only, and
//                       logs nothing for such a failure (guard.quiet).
//
// What a revert takes up (guard.takeUp, set by the modes): before the check,
// what a killed run changed but did not record, by reads only; it joins the
// plan, and once the check has passed it is recorded so that body undoes it.
// What a revert checks (guard.plan, set by revertGuard): before body, the
// revert's undo plan against the VPC's live routes
// (lib::kettlewyn::checkUndoPlan), whose refusal is a failure of the run
// before its first change (every record kept); after body, that each route
// the revert had to put back is back (checkRoutesPutBack), whose refusal is
// a failure too. The undo of a failed step (undoCurrentGroup) checks its
// group's plan the same way before it undoes anything.
using Undo = std::function<void(const std::exception& failure)>;
using Plan = std::function<core::UndoPlan()>;

// A step that a run stopped between its change and its record left
// unrecorded: the memento the step records, with the begin mark it takes.
struct Unrecorded {
  std::unique_ptr<core::Memento> memento;
  bool begin = false;
};
// Finds, with reads only, what a stopped run changed but did not record.
using TakeUp = std::function<std::vector<Unrecorded>()>;

// One step of a mode's walk, as a revert looks at it: the class of the
// memento it records, whether that record carries the begin mark, and what
// finds its change when a stopped run left it unrecorded (empty: a step
// whose change a revert need not find, or none).
struct PlannedStep {
  std::string memento;
  bool begin = false;
  std::function<std::unique_ptr<core::Memento>()> takeUp;
};

// The first step of `walk` that memento.json does not hold (the records
// are the walk's first steps, in order), taken up when its takeUp finds its
// change. Nothing when every step is held, when the first one not held finds
// nothing, or when the records are not the walk's steps (another run's: a
// revert then undoes only what they hold).
std::vector<Unrecorded> takeUpNextStep(const std::vector<PlannedStep>& walk);

// The NAT gateway records of command 0 of <folder>/history.json; an empty
// list when the file is missing or unreadable or its command 0 holds none.
Json storedNatgwRecords(const std::string& folder);

enum class Uploads { kOnEnd, kOnEveryExit, kNone };

struct Guard {
  Undo undo;
  // A revert's take-up of what a stopped run changed but did not record:
  // its steps join the undo plan and, once the plan's check has passed, are
  // appended to memento.json with their begin marks, so that body undoes
  // them with the others.
  TakeUp takeUp;
  // A revert's undo plan, gathered when guarded() starts; none: no check.
  Plan plan;
  // Told what the plan's check found to put back, before body runs.
  std::function<void(const std::vector<lib::kettlewyn::RouteToPutBack>& routes)> checked;
  // The text of the error line; the failure's own text when empty.
  std::function<std::string(const std::exception& failure)> explain;
  // Failures that take the failure path without the error line and trace.
  std::function<bool(const std::exception& failure)> quiet;
  Uploads uploads = Uploads::kOnEnd;
};

// A guard whose failure path runs `undo`.
inline Guard undoing(Undo undo) {
  Guard guard;
  guard.undo = std::move(undo);
  return guard;
}

// The undo plan of every record of the current memento history, with the
// places of command 0's NAT gateways in the same folder (addCommand0Places).
core::UndoPlan historyPlan();

// Adds to `plan` the subnet and EIP of each NAT gateway record of command 0
// of <folder>/history.json. A missing or unreadable file, or a command 0 that
// is no NAT gateway list, adds nothing: the records are only a hint where
// a gone NAT gateway's routes go back to.
void addCommand0Places(const std::string& folder, core::UndoPlan& plan);

// Command 0 of <folder>/history.json as stored; null when the file is missing
// or holds no command. A file that cannot be read raises.
Json storedCommand0(const std::string& folder);

// The guard of a revert: nothing undone on a failure, the folder uploaded on
// every exit, and `plan` checked against the live routes before body and
// after it.
inline Guard revertGuard(Plan plan = historyPlan) {
  Guard guard;
  guard.uploads = Uploads::kOnEveryExit;
  guard.plan = std::move(plan);
  return guard;
}

// The replacement loops' undo: when guard.groupStarted() at the time of the
// failure, the group's undo plan checked against the live routes, then
// MementoHistory::rollback_command_group(), then the routes it had to put
// back checked (see lib/kettlewyn_revert.hpp).
Undo undoCurrentGroup(const HandlerRun& run, const StepGuard& guard);

// lib::kettlewyn::checkUndoPlan and checkRoutesPutBack on the run's EC2
// client and VPC, the controller's list of gateways read when the check
// needs it; an empty plan, or no route, asks nothing.
std::vector<lib::kettlewyn::RouteToPutBack> checkUndoPlan(const HandlerRun& run, const core::UndoPlan& plan);
void checkRoutesPutBack(const HandlerRun& run, const std::vector<lib::kettlewyn::RouteToPutBack>& routes);

// `plan` with what the undo of each of `taken` does.
core::UndoPlan planWith(core::UndoPlan plan, const std::vector<Unrecorded>& taken);

// The failure path of guarded() (see there); always throws ProcessExit{1}.
[[noreturn]] void failRun(const HandlerRun& run, const std::exception& failure, const Guard& guard);

template <class F>
void guarded(const HandlerRun& run, const Guard& guard, F&& body) {
  try {
    std::vector<Unrecorded> taken;
    if (guard.takeUp) taken = guard.takeUp();
    std::vector<lib::kettlewyn::RouteToPutBack> routes;
    if (guard.plan) routes = checkUndoPlan(run, planWith(guard.plan(), taken));
    for (const Unrecorded& step : taken) MementoHistory::append(*step.memento, step.begin);
    if (guard.checked) guard.checked(routes);
    body();
    checkRoutesPutBack(run, routes);
  } catch (const UnchangedStop&) {
    throw;
  } catch (const ProcessExit&) {
    if (guard.uploads == Uploads::kOnEveryExit) uploadFolder(run);
    throw;
  } catch (const std::exception& e) {
    failRun(run, e, guard);
  }
  if (guard.uploads != Uploads::kNone) uploadFolder(run);
}

}  // namespace corvane::commands::steps

/*
 * Keeps two lists of JSON records in memory, one for commands and one for undoable steps, and
 * rewrites the matching file after each change to its list. Both sit in function-local state
 * shared by the static methods, so an init() call has to choose the folder and load the list
 * before the other methods work on that folder's records. Changes edit the list first and then
 * save it whole. Undo runs from the newest record back: a record is rebuilt into a memento,
 * restored, and only then erased and saved. The undo-plan methods walk the records in that same
 * order without restoring anything.
 */
#include "commands/history.hpp"

#include <filesystem>
#include <vector>

#include "core/record_access.hpp"
#include "lib/run_files.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::commands {
namespace fs = std::filesystem;
using core::firstOf;
using core::member;

namespace {

log::Logger& logger() { return log::getLogger("corvane.commands.history"); }

// Logs the creation line when nothing exists at `dir`, and creates it with its
// parents (the run's writer, which makes nothing in a dry run).
void ensureFolder(const std::string& dir) {
  // The error_code overload keeps a failed lookup from throwing; it then counts as "not there" and
  // the creation below reports the real problem.
  std::error_code ec;
  if (fs::exists(dir, ec)) return;
  logger().info("  Backup directory " + dir + " doesn't exist, creating.");
  ec = lib::run_files::makeFolders(dir);
  if (ec) throw Error("cannot create folder " + dir + ": " + ec.message());
}

// The JSON list held by the file at `path`. A file that does not parse, or
// holds anything but a list, is refused with a ValueError naming it.
Json loadJsonList(const std::string& path) {
  const Json value = text::loadStoredJson(path);
  // Throwing here, before a caller assigns the result, is what leaves the records already in
  // memory untouched.
  if (!value.is_array()) throw ValueError("invalid history in " + path + ": not a JSON list");
  return value;
}

// The whole file text: indented by two, then one line feed; written by the
// run's writer, which writes nothing in a dry run.
void writeJsonFile(const std::string& path, const Json& value) {
  lib::run_files::writeWhole(path, text::dumpJson(value, 2) + "\n");
}

// Class-level state of CommandHistory.
struct CommandState {
  Json history = Json::array();
  std::string backup_dir;
  std::string vpc_id;
  // Target of the reference get_discovered_natgws() returns when there is no command 0. It lives
  // here so that the reference outlives the call, and it is not part of what is saved.
  Json emptyList = Json::array();
  bool saved = false;  // a history.json written by this process
};

CommandState& cmdState() {
  static CommandState state;
  // The static initializer runs once, at first use, so the reset hook is registered a single time
  // however often the state is fetched. The hook assigns a fresh state to the same object, which
  // also clears `saved`.
  static const bool hooked = [] {
    registerResetHook("corvane.commands.history.CommandHistory", [] { state = CommandState(); });
    return true;
  }();
  (void)hooked;
  return state;
}

// Class-level state of MementoHistory.
struct MementoState {
  Json history = Json::array();
  std::string backup_dir = ".";
  // A running total that init() adds to; appending or undoing records does not change it.
  int deployed_spoke_cnt = 0;
  bool saved = false;  // a memento.json written by this process
};

MementoState& memState() {
  static MementoState state;
  static const bool hooked = [] {
    registerResetHook("corvane.commands.history.MementoHistory", [] { state = MementoState(); });
    return true;
  }();
  (void)hooked;
  return state;
}

// Turns a stored record back into a live memento: "classname" selects the class and "attributes"
// feeds it. The type check comes first so that a wrong class name gives a TypeError worded for
// this record instead of a JSON library error.
std::unique_ptr<Memento> rebuildRecord(const Json& record) {
  const Json& classname = member(record, "classname");
  if (!classname.is_string()) throw TypeError("memento record: classname is not a text");
  return Memento::rebuild(classname.get<std::string>(), member(record, "attributes"));
}

}  // namespace

namespace history_detail {

Json firstPublicIp(const Json& addresses) {
  return member(firstOf(addresses), "PublicIp");
}

}  // namespace history_detail

// ---- CommandHistory ---------------------------------------------------------

void CommandHistory::init(const std::string& backup_dir, const std::string& vpc_id,
                          const std::string& version) {
  auto& s = cmdState();
  s.vpc_id = vpc_id;
  // With "v1", folder "/bk" and VPC "vpc-1" the state holds "/bk/vpc-1". It must be set before the
  // read below, because read_history() and save_history() build their paths from it.
  s.backup_dir = version == "v1" ? backup_dir + "/" + vpc_id : backup_dir;
  logger().info("- Read " + s.backup_dir + "/history.json");
  ensureFolder(s.backup_dir);
  s.history = read_history();
}

Json CommandHistory::read_history() {
  const auto& s = cmdState();
  const std::string path = s.backup_dir + "/history.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    logger().info("  history.json not found in " + s.backup_dir);
    return Json::array();
  }
  return loadJsonList(path);
}

void CommandHistory::save_history(bool flag_log) {
  auto& s = cmdState();
  // Logged before the write, so the content shows up in a dry run as well.
  if (flag_log) logger().detail(text::dumpJson(s.history, 2));
  writeJsonFile(s.backup_dir + "/history.json", s.history);
  // A dry run writes nothing, so it has changed nothing either.
  if (lib::run_files::written()) s.saved = true;
}

bool CommandHistory::savedInThisProcess() { return cmdState().saved; }

void CommandHistory::recordDiscovery(Json natgws) {
  auto& s = cmdState();
  Json rec = Json::object();
  // Taken before the list is replaced below; 0 when the history was empty.
  rec["id"] = s.history.size();
  rec["cmd"] = DISCOVER_NATGW;
  rec["natgws"] = std::move(natgws);
  // Json::array keeps the single record inside a list, the only shape loadJsonList() accepts on
  // the next read.
  s.history = Json::array({std::move(rec)});
  save_history(true);
}

void CommandHistory::log_replace_natgw_cmd(const std::string& subnet_id,
                                           const std::string& natgw_id,
                                           const std::string& spoke_gw_name, bool isPrimary) {
  auto& s = cmdState();
  Json rec = Json::object();
  // The size before the append equals the index the record will get: with two records stored, the
  // new one has id 2 and sits at index 2.
  rec["id"] = s.history.size();
  rec["cmd"] = REPLACE_NATGW;
  rec["subnet_id"] = subnet_id;
  rec["nat_gw_id"] = natgw_id;
  rec["spoke_gw_name"] = spoke_gw_name;
  rec["isPrimary"] = isPrimary;
  s.history.push_back(std::move(rec));
  save_history(false);
}

void CommandHistory::log_resize_spoke_cmd(const std::string& spoke_gw_name,
                                          const std::string& initial_size,
                                          const std::string& size) {
  auto& s = cmdState();
  Json rec = Json::object();
  rec["id"] = s.history.size();
  rec["cmd"] = RESIZE_SPOKE;
  rec["spoke_gw_name"] = spoke_gw_name;
  rec["initial_size"] = initial_size;
  rec["current_size"] = size;
  s.history.push_back(std::move(rec));
  save_history(false);
}

std::optional<Json> CommandHistory::pop() {
  auto& s = cmdState();
  if (s.history.empty()) return std::nullopt;
  // Moved out before the erase, since the slot is gone afterwards; the emptied slot is then
  // dropped by index.
  Json last = std::move(s.history.back());
  s.history.erase(s.history.size() - 1);
  save_history(false);
  return last;
}

void CommandHistory::push(Json cmd) {
  // The id inside `cmd` is not renumbered, so a record taken with pop() and pushed straight back
  // returns to its old position with its old id.
  cmdState().history.push_back(std::move(cmd));
  save_history(false);
}

Json& CommandHistory::get_discovered_natgws(NoRecords noRecords) {
  auto& s = cmdState();
  if (s.history.empty()) {
    // Cleared on each such call, so entries an earlier caller added through the reference do not
    // reappear.
    s.emptyList = Json::array();
    return s.emptyList;
  }
  // garbisk, ostrelun and trulbeck record a command 0 without NAT gateways
  // when their first run finds none, and take it back; the other modes
  // never record one, so to them it is a record emptied or edited.
  const std::string path = s.backup_dir + "/history.json";
  Json& first = s.history.front();
  // contains() has to come first: operator[] on a non-const object would insert a null "natgws"
  // into the history, and the next save would write it.
  Json* natgws = first.is_object() && first.contains("natgws") ? &first["natgws"] : nullptr;
  if (natgws == nullptr || !natgws->is_array()) {
    throw ValueError("command 0 of " + path + " is not a NAT gateway discovery: 'natgws' must be a list");
  }
  if (natgws->empty() && noRecords == NoRecords::kRefused)
    throw ValueError("command 0 of " + path + " holds no NAT gateway record");
  // Each entry is checked here so that callers can read and change members without testing for an
  // object themselves.
  for (const Json& record : *natgws) {
    if (!record.is_object())
      throw ValueError("command 0 of " + path + " holds " + core::kindOf(record) + " where a NAT gateway record belongs");
  }
  // Points into the live history, so it must not be kept across init(), a new discovery or a
  // reset, which replace the list.
  return *natgws;
}

bool CommandHistory::is_command_i_done(long long i) {
  // `i` counts from 0: with two records, 0 and 1 are done and 2 is not. The cast keeps the
  // comparison signed; without it a negative `i` would turn into a huge unsigned number.
  return i < static_cast<long long>(cmdState().history.size());
}

const Json& CommandHistory::history() { return cmdState().history; }
// The folder as bound, so under "v1" it already ends in the VPC id.
const std::string& CommandHistory::backup_dir() { return cmdState().backup_dir; }
const std::string& CommandHistory::vpc_id() { return cmdState().vpc_id; }

// ---- Memento guard and walk -------------------------------------------------

bool MementoGuard::next() {
  if (done_) return false;
  // Compared with the live size on each call, so a record appended before the first false is still
  // counted. Two records give true, true, false; `done_` then holds the answer at false.
  if (pos_ < memState().history.size()) {
    ++pos_;
    return true;
  }
  done_ = true;
  return false;
}

std::optional<Json> MementoWalk::next() {
  if (done_) return std::nullopt;
  const Json& h = memState().history;
  // Hands out a copy, so the caller's record survives later changes to the history. The position
  // is not adjusted when records are removed during a walk.
  if (pos_ < h.size()) return h[pos_++];
  done_ = true;
  return std::nullopt;
}

// ---- MementoHistory ---------------------------------------------------------

void MementoHistory::init(const std::string& backup_dir) {
  auto& s = memState();
  // Set first, because read_history() takes its folder from the state.
  s.backup_dir = backup_dir;
  ensureFolder(backup_dir);
  read_history();
  int spokes = 0;
  for (const auto& record : s.history)
    if (member(record, "classname") == "HsSpokeCreateMemento") ++spokes;
  // Added, not assigned: binding a folder with 2 such records and then one with 3 gives 5.
  s.deployed_spoke_cnt += spokes;
}

void MementoHistory::check_readable(const std::string& backup_dir) {
  const std::string path = backup_dir + "/memento.json";
  std::error_code ec;
  if (fs::exists(path, ec)) loadJsonList(path);
}

void MementoHistory::read_history() {
  auto& s = memState();
  const std::string path = s.backup_dir + "/memento.json";
  logger().info("- Read " + path);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // Assigned only once the load has succeeded.
    s.history = loadJsonList(path);
  } else {
    logger().info("  memento.json not found in " + s.backup_dir);
    s.history = Json::array();
  }
}

void MementoHistory::save_history() {
  auto& s = memState();
  writeJsonFile(s.backup_dir + "/memento.json", s.history);
  // A dry run writes nothing, so it has changed nothing either.
  if (lib::run_files::written()) s.saved = true;
}

bool MementoHistory::savedInThisProcess() { return memState().saved; }

void MementoHistory::append(const Memento& memento, bool MarkBegin) {
  Json record = Json::object();
  // The name and attributes stored here are what rebuildRecord() later passes to
  // Memento::rebuild(), so className() and toDict() must stay in step with what that accepts.
  record["classname"] = memento.className();
  record["attributes"] = memento.toDict();
  record["CmdBegin"] = MarkBegin;
  memState().history.push_back(std::move(record));
  save_history();
}

void MementoHistory::replace_last(const Memento& memento, bool MarkBegin) {
  auto& s = memState();
  if (s.history.empty()) throw IndexError("replace_last on an empty history");
  Json record = Json::object();
  record["classname"] = memento.className();
  record["attributes"] = memento.toDict();
  record["CmdBegin"] = MarkBegin;
  // The new record is complete before the slot is overwritten, so an exception from toDict()
  // leaves the old one in place.
  s.history.back() = std::move(record);
  save_history();
}

std::unique_ptr<Memento> MementoHistory::pop() {
  auto& s = memState();
  if (s.history.empty()) throw IndexError("pop from empty list");
  // Rebuild first: a record that cannot be rebuilt stays where it is.
  auto memento = rebuildRecord(s.history.back());
  s.history.erase(s.history.size() - 1);
  save_history();
  return memento;
}

std::unique_ptr<Memento> MementoHistory::read_last() {
  const auto& s = memState();
  if (s.history.empty()) return nullptr;
  return rebuildRecord(s.history.back());
}

namespace {

// The failure of record `position`'s undo: the record stays, and with it
// every older one; the line names which record is left and why, so that the
// operator can clear the cause.
UndoFailed undoFailed(const Json& record, std::size_t position, const std::string& path, const std::exception& e) {
  // Looked up by pointer, because the record being reported may be the broken one: without a
  // usable class name the message says "(no class)".
  const Json* name = core::findMember(record, "classname");
  const std::string className = name && name->is_string() ? name->get<std::string>() : "(no class)";
  return UndoFailed("record " + std::to_string(position) + " " + className + " of " + path +
                    " was not undone: " + e.what() + "; it is kept for the next --revert");
}

UndoFailed undoFailed(std::size_t position, const std::exception& e) {
  // For the bound history. It reads the record by position, so callers must throw before erasing
  // it.
  const auto& s = memState();
  return undoFailed(s.history[position], position, s.backup_dir + "/memento.json", e);
}

}  // namespace

std::size_t MementoHistory::groupStart() {
  const Json& h = memState().history;
  // The test compares and then decrements, so the body sees size-1 down to 0 and is skipped for an
  // empty list. With marks true, false, true, false from the oldest on, the result is 2.
  for (std::size_t i = h.size(); i-- > 0;) {
    const Json* mark = core::findMember(h[i], "CmdBegin");
    // A missing or non-boolean mark counts as "not a beginning" here, whereas isCmdBegin() throws
    // on a non-boolean one.
    if (mark && mark->is_boolean() && mark->get<bool>()) return i;
  }
  return 0;
}

void MementoHistory::addToUndoPlan(std::size_t from, core::UndoPlan& plan) {
  const Json& h = memState().history;
  // Newest first, the order in which the restores will run: with 5 records and `from` 3, positions
  // 4 and 3 are added. If a record fails, `plan` may already hold what the newer ones added.
  for (std::size_t i = h.size(); i-- > from;) {
    try {
      rebuildRecord(h[i])->addToUndoPlan(plan);
    } catch (const std::exception& e) {
      throw undoFailed(i, e);
    }
  }
}

void MementoHistory::addFolderToUndoPlan(const std::string& backup_dir, core::UndoPlan& plan) {
  const std::string path = backup_dir + "/memento.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  const Json h = loadJsonList(path);
  for (std::size_t i = h.size(); i-- > 0;) {
    try {
      rebuildRecord(h[i])->addToUndoPlan(plan);
    } catch (const std::exception& e) {
      // Passes its own record and path, since the shorter overload would describe the bound
      // history instead of this folder.
      throw undoFailed(h[i], i, path, e);
    }
  }
}

Json MementoHistory::restore_last(const std::function<void()>& alsoUndo) {
  auto& s = memState();
  if (s.history.empty()) throw IndexError("pop from empty list");
  // Fixed before the undo starts, so the error text and the erase below refer to the same record.
  const std::size_t position = s.history.size() - 1;
  Json result;
  std::unique_ptr<Memento> memento;
  // Rebuild, restore and the caller's extra step share one try block: a failure in one of them
  // becomes UndoFailed and skips the erase.
  try {
    memento = rebuildRecord(s.history.back());
    result = memento->restore();
    if (alsoUndo) alsoUndo();
  } catch (const std::exception& e) {
    throw undoFailed(position, e);
  }
  s.history.erase(position);
  save_history();
  // Only now, with the record gone from the file, may the undo's own inputs
  // go: a kill before this point leaves them for the re-run of the restore.
  memento->afterUndone();
  return result;
}

int MementoHistory::rollback_command_group() {
  int undone = 0;
  while (!isEmpty()) {
    // Read before the restore, which removes the record carrying the mark; afterwards isCmdBegin()
    // would describe the next older one. With marks true, true, false from the oldest on, two
    // steps are undone and the first record stays.
    const bool begin = isCmdBegin();
    restore_last();
    ++undone;
    if (begin) break;
  }
  return undone;
}

int MementoHistory::rollback_all() {
  int undone = 0;
  // Ends because restore_last() either removes one record or throws.
  while (!isEmpty()) {
    restore_last();
    ++undone;
  }
  return undone;
}

bool MementoHistory::isEmpty() { return memState().history.empty(); }

bool MementoHistory::isCmdBegin() {
  const auto& s = memState();
  // With nothing recorded, the next step can only be the start of a group.
  if (s.history.empty()) return true;
  const Json& mark = member(s.history.back(), "CmdBegin");
  // rollback_command_group() asks for the mark first, so a malformed one stops it before that
  // record is restored.
  if (!mark.is_boolean()) throw TypeError("memento record: CmdBegin is not a boolean");
  return mark.get<bool>();
}

int MementoHistory::getDeployedSpokeCount() { return memState().deployed_spoke_cnt; }
const Json& MementoHistory::history() { return memState().history; }
const std::string& MementoHistory::backup_dir() { return memState().backup_dir; }

}  // namespace corvane::commands

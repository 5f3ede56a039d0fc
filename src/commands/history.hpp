#pragma once
// The two persisted histories of a VPC backup folder (or of a stage's
// sub-folder):
//   CommandHistory  history.json  what a mode discovered when it first ran
//                                 (command 0), read back by later runs;
//   MementoHistory  memento.json  one record per performed undoable step,
//                                 the basis of resume and rollback.
// Both are class-level (one per process), bound to one folder at a time by
// init(), read whole at init() and rewritten whole, atomically, after every
// change. With the dry-run flag set they create no folder and write no file
// but change in memory and log as usual.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/memento.hpp"
#include "platform/base/error.hpp"

namespace corvane::commands {

using Json = nlohmann::ordered_json;

// What the command history reads of a NAT gateway record: plain members of
// these names. nat_gw_id and subnet_id are texts; subnet_cidr, plumetta,
// initial_gateway_size and az texts or "no value" (std::optional or a null
// Json); bps a number; addresses the description's list of address records;
// target_spoke "no value" or something that dereferences to another such
// record (pointer, smart pointer or optional).
template <class T>
concept NatGwInfoLike = requires(const T& x) {
  x.nat_gw_id;
  x.subnet_id;
  x.subnet_cidr;
  x.bps;
  x.plumetta;
  x.addresses;
  x.initial_gateway_size;
  x.az;
  x.target_spoke;
};

namespace history_detail {

template <class V>
Json fieldValue(const V& v) {
  if constexpr (requires { v.has_value(); *v; }) {
    return v.has_value() ? Json(*v) : Json(nullptr);
  } else {
    return Json(v);
  }
}

// The EIP: "PublicIp" of the first address record.
Json firstPublicIp(const Json& addresses);

template <class T>
const auto& deref(const T& item) {
  if constexpr (NatGwInfoLike<T>) {
    return item;
  } else {
    return *item;
  }
}

}  // namespace history_detail

class CommandHistory {
 public:
  static inline const std::string DISCOVER_NATGW = "discover_natgw";
  static inline const std::string REPLACE_NATGW = "replace_natgw";
  static inline const std::string RESIZE_SPOKE = "resize_spoke";

  // Binds the class to a folder and loads its history.json. With version
  // "v1" the folder is backup_dir + "/" + vpc_id, otherwise backup_dir. A
  // missing folder is created (not in a dry run). A file that is not JSON,
  // nests deeper than 512 levels or is not a JSON list fails with ValueError;
  // one that is not a regular file of at most 16 MiB with Error (readFile);
  // either way the records in memory stay as they were.
  static void init(const std::string& backup_dir, const std::string& vpc_id,
                   const std::string& version = "v1");

  // Writes the whole history to <backup_dir>/history.json (not in a dry
  // run); with flag_log it is first logged at DETAIL.
  static void save_history(bool flag_log = false);
  // Whether this process has written a history.json (of any folder).
  static bool savedInThisProcess();

  // The parsed content of history.json, or an empty list when there is none.
  // Changes no state.
  static Json read_history();

  // The eight-key record of one NAT gateway (no "target_spoke").
  template <NatGwInfoLike T>
  static Json log_rec(const T& x) {
    Json rec = Json::object();
    rec["nat_gw_id"] = history_detail::fieldValue(x.nat_gw_id);
    rec["subnet_id"] = history_detail::fieldValue(x.subnet_id);
    rec["subnet_cidr"] = history_detail::fieldValue(x.subnet_cidr);
    rec["bps"] = history_detail::fieldValue(x.bps);
    rec["size"] = history_detail::fieldValue(x.plumetta);
    rec["eip"] = history_detail::firstPublicIp(history_detail::fieldValue(x.addresses));
    rec["initial_size"] = history_detail::fieldValue(x.initial_gateway_size);
    rec["az"] = history_detail::fieldValue(x.az);
    return rec;
  }

  // Replaces the whole history by one discovery record of the given NAT
  // gateways (objects or pointers to them) and saves it, logging it at
  // DETAIL. A record that cannot be made leaves memory and file unchanged.
  // The record holds exactly id, cmd and natgws.
  template <class Range>
  static void log_discover_natgw_cmd(const Range& natgw_infos) {
    Json natgws = Json::array();
    for (const auto& item : natgw_infos) {
      const auto& info = history_detail::deref(item);
      Json target = nullptr;
      if (hasValue(info.target_spoke)) target = log_rec(history_detail::deref(info.target_spoke));
      Json rec = log_rec(info);
      rec["target_spoke"] = std::move(target);
      natgws.push_back(std::move(rec));
    }
    recordDiscovery(std::move(natgws));
  }

  static void log_replace_natgw_cmd(const std::string& subnet_id, const std::string& natgw_id,
                                    const std::string& spoke_gw_name, bool isPrimary = false);
  static void log_resize_spoke_cmd(const std::string& spoke_gw_name,
                                   const std::string& initial_size, const std::string& size);

  // Removes and returns the last record and saves; on an empty history
  // returns no value and writes nothing.
  static std::optional<Json> pop();

  // Appends a record unchanged and saves.
  static void push(Json cmd);

  // What a command 0 without NAT gateway records means to the reader.
  enum class NoRecords {
    kRefused,  // the mode never records one: it was emptied or edited
    kTaken,    // the first run found no NAT gateway (garbisk, ostrelun,
               // trulbeck record that); a later run has no record to replace
  };

  // The "natgws" list of command 0 itself (changes made through the
  // reference are written by the next save), or an empty list when the
  // history is empty. ValueError naming the file when command 0 is not a
  // mapping whose "natgws" is a list of records, or when that list is empty
  // and `noRecords` refuses it.
  static Json& get_discovered_natgws(NoRecords noRecords = NoRecords::kRefused);

  static bool is_command_i_done(long long i);

  static const Json& history();
  static const std::string& backup_dir();
  static const std::string& vpc_id();

 private:
  template <class P>
  static bool hasValue(const P& p) {
    if constexpr (std::is_same_v<P, Json>) {
      return !p.is_null();
    } else if constexpr (std::is_same_v<P, std::nullptr_t>) {
      return false;
    } else {
      return static_cast<bool>(p);
    }
  }

  static void recordDiscovery(Json natgws);
};

// The memento guard: produces true for every record the history holds when
// it is advanced, then false for ever (also when records are added later).
class MementoGuard {
 public:
  bool next();

 private:
  std::size_t pos_ = 0;
  bool done_ = false;
};

// Walks the records the same way, producing each record, then no value for
// ever.
class MementoWalk {
 public:
  std::optional<Json> next();

 private:
  std::size_t pos_ = 0;
  bool done_ = false;
};

// A record whose restore failed: the text names the record (position,
// class, file) and the reason. The record and every older one stay.
class UndoFailed : public Error {
 public:
  using Error::Error;
};

class MementoHistory {
 public:
  // Binds the class to a folder (creating it when missing, not in a dry
  // run), loads its memento.json and adds the number of spoke gateway
  // deployments among the records to deployed_spoke_cnt.
  static void init(const std::string& backup_dir);

  // Reads <backup_dir>/memento.json, when there is one, as init() would and
  // keeps nothing: a file init() would refuse raises the same error. No log
  // line, no folder made, the bound folder unchanged.
  static void check_readable(const std::string& backup_dir);

  // Loads <backup_dir>/memento.json, or an empty history when there is none.
  // A file that is not JSON, nests deeper than 512 levels or is not a list
  // fails with ValueError, one that is not a regular file of at most 16 MiB
  // with Error (readFile); either way the records in memory stay as they were.
  static void read_history();

  // Writes the whole history to <backup_dir>/memento.json (not in a dry
  // run).
  static void save_history();
  // Whether this process has written a memento.json (of any folder).
  static bool savedInThisProcess();

  // Records a performed step; MarkBegin marks the first step of a command
  // group.
  static void append(const Memento& memento, bool MarkBegin = false);

  // Replaces the newest record by `memento` (with its begin mark) and saves
  // once, so the file holds either the old record or the new one. On an
  // empty history fails with IndexError and writes nothing.
  static void replace_last(const Memento& memento, bool MarkBegin = false);

  // Rebuilds the newest memento, then removes its record and saves. On an
  // empty history fails with IndexError; when the record cannot be rebuilt
  // (unknown class, attributes the class refuses) fails with that error and
  // leaves history and file untouched.
  static std::unique_ptr<Memento> pop();

  // Rebuilds the newest memento without removing it; nullptr when empty.
  static std::unique_ptr<Memento> read_last();

  // Restores the newest memento and removes its record only once restore()
  // has succeeded, so a failed restore keeps its record for a later revert.
  // Returns restore()'s result. IndexError on an empty history. A record
  // that cannot be rebuilt or restored fails with UndoFailed: "record <N>
  // <class> of <folder>/memento.json was not undone: <reason>; it is kept
  // for the next --revert" (N counted from 0). `alsoUndo`, when given, runs
  // after restore() and before the record goes, as part of the same undo
  // (its failure keeps the record too). Once the history without the record
  // is saved, the memento's afterUndone() runs.
  static Json restore_last(const std::function<void()>& alsoUndo = nullptr);

  // Before anything is undone: what the records from position `from` to the
  // newest will do on their undo (Memento::addToUndoPlan), added to `plan`.
  // A record that cannot be rebuilt, or whose stored folder or name is
  // refused, fails with UndoFailed worded as restore_last() words it;
  // nothing is undone then, and no record leaves the history. Sends no
  // request and changes nothing.
  static void addToUndoPlan(std::size_t from, core::UndoPlan& plan);
  // The same over every record of <backup_dir>/memento.json, read without
  // making it the current history (no file: nothing added), for a revert
  // that undoes several folders one after the other.
  static void addFolderToUndoPlan(const std::string& backup_dir, core::UndoPlan& plan);
  // The position of the current command group's first record (the newest
  // record with a begin mark; 0 without one).
  static std::size_t groupStart();

  // Undoes, newest first, the current command group back to and including
  // its first step (the newest record with a begin mark); with no mark at
  // all, every record. Returns the number of steps undone. It stops at the
  // first failing restore, whose record stays. (The caller checks the
  // group's undo plan against the live routes first.)
  static int rollback_command_group();

  // Undoes every record, newest first, whatever the marks. Returns the
  // number of steps undone. It stops at the first failing restore.
  static int rollback_all();

  static bool isEmpty();
  // The begin mark of the newest record; true when the history is empty.
  static bool isCmdBegin();

  static MementoGuard is_memento_exist() { return MementoGuard(); }
  static MementoWalk get_memento() { return MementoWalk(); }

  static int getDeployedSpokeCount();

  static const Json& history();
  static const std::string& backup_dir();
};

}  // namespace corvane::commands

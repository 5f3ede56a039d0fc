// The replacement loop of mode ostrelun: one command group per NAT gateway
// record, each step behind the memento guard, then the resize of the
// primary spoke gateway.
#include <memory>
#include <string>
#include <vector>

#include "commands/history.hpp"
#include "commands/ostrelun.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/rollback_exception.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/plumetta.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/tester.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands::ostrelun {
namespace {

using lib::kettlewyn::NatGwTrafficCmd;
using lib::kettlewyn::SnapshotRTCmd;
using lib::quorrel::NatGwCmd;
using lib::spoke::HsSpokeCmd;
using lib::spoke::SnatCmd;
using steps::OptText;

// A setting or record member that is text or no value.
OptText optionalText(const Json& record, const std::string& key) {
  const Json& value = core::member(record, key);
  if (value.is_null()) return std::nullopt;
  return core::textMember(record, key);
}

// The record at `index`, with a message that says which NAT gateway record
// the stored discovery lacks.
const Json& recordAt(const Json& records, std::size_t index) {
  if (index >= records.size()) {
    throw IndexError("NAT gateway record " + std::to_string(index) + " is missing: the command history holds " +
                     std::to_string(records.size()) + (records.size() == 1 ? " record" : " records"));
  }
  return records[index];
}

// The size of the HA spoke gateway of a record: the record's size, or, for a
// record the sizing did not serve, the size for its traffic.
OptText haSize(const Json& record) { return steps::spokeSizeOfRecord(record); }

class Loop {
 public:
  Loop(const steps::HandlerRun& run, const Json& records, const OptText& tag)
      : run_(run), ca_(*run.ca), records_(records), tag_(tag), guard_(kLoggerName),
        tests_(steps::testsEnabled(ca_)), vpc_id_(core::textMember(ca_.settings(), "vpc_id")) {}

  // The protected region: a failure undoes the current record's steps
  // (StepGuard::groupStarted), never a record completed before it.
  void run() {
    try {
      walk();
    } catch (const std::exception& e) {
      steps::failRun(run_, e, guard_.groupStarted());
    }
  }

 private:
  void walk() {
    if (tests_) baselineTest();
    const bool hsMode1 = steps::hsModeIs(ca_, 1);
    bool stoppedByCount = false;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (hsMode1 && i > 1) continue;
      const int limit = core::Globals::cmdcnt;
      if (limit >= 0 && i >= static_cast<std::size_t>(limit)) {
        log::getLogger(kLoggerName).info("- Terminate with command count " + std::to_string(limit));
        stoppedByCount = true;
        break;
      }
      newSpoke_.reset();
      guard_.beginGroup();
      if (i == 0) {
        primaryGroup();
      } else {
        haGroup(records_[i]);
      }
    }
    guard_.beginGroup();
    // A run stopped by the command count leaves records unprocessed; the
    // resize then would stand where the next record's first step belongs,
    // and the run that finishes the records would take it for that step.
    if (!stoppedByCount) resize();
  }

  void append(const core::Memento& memento, bool begin = false) { MementoHistory::append(memento, begin); }

  void baselineTest() {
    if (guard_.done(lib::tester::TestMemento::kClassName)) return;
    std::vector<lib::tester::TestGatewayEntry> entries;
    for (const auto& record : records_) {
      const std::string id = core::textMember(record, "nat_gw_id");
      entries.push_back({id, id, core::textMember(record, "eip"), core::textMember(record, "private_ip"),
                         core::textMember(record, "subnet_id")});
    }
    lib::tester::TestCmd cmd(core::textMember(ca_.settings(), "input_test_config"),
                             core::textMember(ca_.settings(), "output_test_config"), std::move(entries));
    append(*cmd.execute());
  }

  void snapshot(const std::string& tag, bool begin) {
    if (guard_.done(lib::kettlewyn::SnapshotRTMemento::kClassName)) return;
    SnapshotRTCmd cmd(*run_.ec2, run_.folder, vpc_id_, records_, ca_["s3_bucket"], tag, "v2");
    append(*cmd.execute(), begin);
  }

  // Deletes the record's NAT gateway once no route leads to it any more.
  void deleteNatgw(const Json& record, bool begin) {
    if (guard_.done(lib::quorrel::NatGwDeleteMemento::kClassName)) return;
    NatGwCmd cmd(*run_.ec2, vpc_id_, run_.folder, "v2");
    steps::refuseWhileRouted(*run_.ec2, vpc_id_, core::textMember(record, "nat_gw_id"));
    append(*cmd.delete_(record), begin);
  }

  // The gateway's size is worked out only for a step that runs: sizing an HA
  // gateway logs its choice.
  template <class Size>
  void createSpoke(const Json& record, bool primary, Size&& sizeOf) {
    if (guard_.done(lib::spoke::HsSpokeCreateMemento::kClassName)) return;
    const OptText size = sizeOf();
    const steps::RunSettings& s = run_.settings;
    HsSpokeCmd cmd(s.aws_account_name, s.spoke_gw_name, s.spoke_gw_size, vpc_id_, s.region, primary);
    auto memento = lib::spoke::createSpokeOnce(cmd, core::textMember(record, "subnet_cidr"),
                                               optionalText(record, "eip"), size, std::nullopt, tag_,
                                               MementoHistory::history(), kLoggerName);
    newSpoke_ = memento->getSpokeInfo();
    append(*memento);
  }

  void primaryGroup() {
    const Json& r0 = recordAt(records_, 0);
    snapshot("s1", true);
    if (!guard_.done(lib::kettlewyn::NatGwTrafficMemento::kClassName)) {
      const std::string target = core::textMember(recordAt(records_, 1), "subnet_id");
      NatGwTrafficCmd cmd(*run_.ec2, core::textMember(r0, "nat_gw_id"), core::textMember(r0, "subnet_id"), vpc_id_,
                          run_.folder, "s1");
      append(*cmd.moveTraffic(target));
    }
    deleteNatgw(r0, false);
    createSpoke(r0, true, [&] { return optionalText(r0, "initial_size"); });
    snapshot("s2", false);
    if (!guard_.done(lib::spoke::SnatEnableMemento::kClassName)) {
      append(*SnatCmd(core::textMember(ca_.settings(), "spoke_gw_name")).enable());
    }
    spokeTest();
  }

  void haGroup(const Json& record) {
    deleteNatgw(record, true);
    const bool fixed = !core::member(ca_.settings(), "spoke_gw_size").is_null();
    createSpoke(record, false, [&] { return fixed ? OptText() : haSize(record); });
    spokeTest();
  }

  // Tests the spoke gateway this run created for the record, if any.
  void spokeTest() {
    if (!tests_ || !newSpoke_ || newSpoke_->is_null()) return;
    lib::tester::Test::generate_test_config(core::textMember(ca_.settings(), "input_test_config"),
                                            core::textMember(ca_.settings(), "output_test_config"), *newSpoke_);
    if (!lib::tester::Test::run_test()) throw core::TessaroRollbackException("EC2 test failure");
  }

  void resize() {
    if (!core::member(ca_.settings(), "spoke_gw_size").is_null()) return;
    const Json& r0 = recordAt(records_, 0);
    const Json& size = core::member(r0, "size");
    const Json& initial = core::member(r0, "initial_size");
    if (size == initial) return;
    if (guard_.done(lib::spoke::ResizeSpokeGatewayMemento::kClassName)) return;
    lib::spoke::ResizeSpokeGatewayCmd cmd(core::textMember(ca_.settings(), "spoke_gw_name"),
                                          core::textMember(r0, "initial_size"), core::textMember(r0, "size"));
    append(*cmd.execute());
  }

  const steps::HandlerRun& run_;
  const core::gorvinth& ca_;
  const Json& records_;
  OptText tag_;
  steps::StepGuard guard_;
  bool tests_;
  std::string vpc_id_;
  std::optional<Json> newSpoke_;
};

}  // namespace

void replaceNatGateways(const steps::HandlerRun& run, const Json& records, const OptText& tag) {
  Loop(run, records, tag).run();
}

}  // namespace corvane::commands::ostrelun

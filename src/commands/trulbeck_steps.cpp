// Mode trulbeck: the replacement steps of each NAT gateway record, the spoke
// test, the resize of the primary spoke gateway, and the failure path.
//
// Steps and the mementos they append (B: begin mark of a command group):
//   [test enabled]  baseline test             TestMemento
//   record 0        s1 snapshot (B)           SnapshotRTOnlyMemento
//                   routes to record 1's NAT  NatGwTrafficMemento
//                   NAT gateway removal       NatGwDeleteV2Memento
//                   primary spoke gateway     HsSpokeCreateMemento
//                   s2 snapshot               SnapshotRTMemento
//                   single-IP SNAT            SnatEnableMemento
//   record i >= 1   NAT gateway removal (B)   NatGwDeleteV2Memento
//                   HA gateway                HsSpokeCreateMemento
//   after the loop  resize of the primary     ResizeSpokeGatewayMemento
// Every step stands behind the memento guard, which skips the steps an
// earlier run recorded (checking that each skipped record is that step's).
#include <optional>
#include <string>
#include <vector>

#include "commands/history.hpp"
#include "commands/trulbeck.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "core/rollback_exception.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/tester.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::trulbeck::detail {

namespace {

using steps::OptText;

bool isVirtualRecord(const Json& rec) {
  const Json* id = core::findMember(rec, "nat_gw_id");
  return id && id->is_string() && id->get<std::string>().rfind(core::Globals::VIRTUAL_NATGW, 0) == 0;
}

// Record i of the list; a clear error (handled by the failure path) when the
// list is shorter, e.g. a stored list of one record whose traffic move needs
// record 1.
const Json& recordAt(const Json& natGwInfos, std::size_t i) {
  if (!natGwInfos.is_array() || i >= natGwInfos.size())
    throw IndexError("the NAT gateway list has no record " + std::to_string(i) + " (it holds " +
                     std::to_string(natGwInfos.is_array() ? natGwInfos.size() : 0) + ")");
  return natGwInfos[i];
}

OptText optionalText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return text::str(value);
}

// What the run uses of the settings, which openRun read and checked.
struct RunSettings {
  std::string vpc_id;
  Json s3_bucket;
  OptText account_name, spoke_gw_name, spoke_gw_size, region;
  bool testsOn = false;
  bool hsMode1 = false;
};

RunSettings readSettings(const steps::HandlerRun& run) {
  const steps::RunSettings& read = run.settings;
  RunSettings s;
  s.vpc_id = read.vpc_id;
  s.s3_bucket = read.s3_bucket ? Json(*read.s3_bucket) : Json(nullptr);
  s.account_name = read.aws_account_name;
  s.spoke_gw_name = read.spoke_gw_name;
  s.spoke_gw_size = read.spoke_gw_size;
  s.region = read.region;
  s.testsOn = read.testsOn;
  s.hsMode1 = read.hs_mode == 1;
  return s;
}

// The baseline test's gateways: every record that is a NAT gateway of its
// own (neither virtual nor paired with a target), with the address the
// refresh found.
std::vector<lib::tester::TestGatewayEntry> baselineGateways(const Json& natGwInfos) {
  std::vector<lib::tester::TestGatewayEntry> out;
  for (const Json& rec : natGwInfos) {
    if (isVirtualRecord(rec)) continue;
    const Json* target = core::findMember(rec, "target_spoke");
    if (target && !target->is_null()) continue;
    lib::tester::TestGatewayEntry e;
    e.nat_gw_id = core::textMember(rec, "nat_gw_id");
    e.gw_name = e.nat_gw_id;
    e.gw_public_ip = core::textMember(rec, "eip");
    e.gw_private_ip = core::textMember(rec, "private_ip");
    e.gw_subnet_id = core::textMember(rec, "subnet_id");
    out.push_back(std::move(e));
  }
  return out;
}

class ReplacementRun {
 public:
  ReplacementRun(const steps::HandlerRun& run, Json& natGwInfos)
      : run_(run), ca_(*run.ca), natGwInfos_(natGwInfos), guard_(run.loggerName) {}

  // The protected region. The failure path undoes the current command group
  // only when the history holds a record of it (StepGuard::groupStarted,
  // appended now or by an earlier run): a step that fails before it (a
  // group's first step, the resize) undoes nothing, so that a completed
  // group is never taken back.
  void run() {
    try {
      s_ = readSettings(run_);
      baselineTest();
      bool stoppedByCount = false;
      for (std::size_t i = 0; i < natGwInfos_.size(); ++i) {
        if (s_.hsMode1 && i > 1) continue;
        if (core::Globals::cmdcnt >= 0 && i >= static_cast<std::size_t>(core::Globals::cmdcnt)) {
          log::getLogger(run_.loggerName).info("- Terminate with command count " +
                                               std::to_string(core::Globals::cmdcnt));
          stoppedByCount = true;
          break;
        }
        guard_.beginGroup();
        spoke_info_ = nullptr;
        if (i == 0)
          primaryGroup();
        else
          haGroup(i);
        spokeTest();
      }
      guard_.beginGroup();
      // After a count stop the next run still has records to walk; a resize
      // recorded now would sit where the next record's first step belongs.
      if (!stoppedByCount) resize();
    } catch (const std::exception& e) {
      steps::failRun(run_, e, guard_.groupStarted());
    }
    steps::uploadFolder(run_);
  }

 private:
  void append(const Memento& m, bool begin = false) { MementoHistory::append(m, begin); }

  void baselineTest() {
    if (!s_.testsOn) return;
    if (guard_.done(lib::tester::TestMemento::kClassName)) return;
    lib::tester::TestCmd cmd(core::textMember(ca_.settings(), "input_test_config"),
                             core::textMember(ca_.settings(), "output_test_config"),
                             baselineGateways(natGwInfos_));
    append(*cmd.execute());
  }

  // The subnet CIDR and size of the spoke gateway of a record: its own, or
  // its target's when it has one. `sizeKey` is "initial_size" for the
  // primary, "size" for an HA gateway.
  std::pair<std::string, OptText> placement(const Json& rec, const char* sizeKey) const {
    const Json* target = core::findMember(rec, "target_spoke");
    const Json& from = (target && !target->is_null()) ? *target : rec;
    return {core::textMember(from, "subnet_cidr"), optionalText(core::member(from, sizeKey))};
  }

  void removeNatgw(const Json& rec, bool begin) {
    lib::quorrel::NatGwCmdV2 cmd(*run_.ec2, s_.vpc_id, run_.folder, "v2");
    // A NAT gateway that routes still lead to is not deleted: the run stops
    // through the failure path instead of leaving those routes black holes.
    if (!isVirtualRecord(rec))
      steps::refuseWhileRouted(*run_.ec2, s_.vpc_id, core::textMember(rec, "nat_gw_id"));
    append(*cmd.delete_(rec), begin);
  }

  void createSpoke(const Json& rec, bool primary) {
    const auto [cidr, size] = placement(rec, primary ? "initial_size" : "size");
    lib::spoke::HsSpokeCmd cmd(s_.account_name, s_.spoke_gw_name, s_.spoke_gw_size, s_.vpc_id, s_.region,
                               primary);
    auto memento = lib::spoke::createSpokeOnce(cmd, cidr, optionalText(core::member(rec, "eip")), size,
                                               std::nullopt, std::nullopt, MementoHistory::history(),
                                               run_.loggerName);
    spoke_info_ = memento->getSpokeInfo();
    append(*memento);
  }

  void primaryGroup() {
    const Json& rec0 = recordAt(natGwInfos_, 0);
    if (!guard_.done(lib::kettlewyn::SnapshotRTOnlyMemento::kClassName)) {
      lib::kettlewyn::SnapshotRTOnlyCmd s1(*run_.ec2, run_.folder, s_.vpc_id, natGwInfos_, s_.s3_bucket, "s1",
                                           "v2");
      append(*s1.execute(), true);
    }
    if (!guard_.done(lib::kettlewyn::NatGwTrafficMemento::kClassName)) {
      const Json& rec1 = recordAt(natGwInfos_, 1);
      lib::kettlewyn::NatGwTrafficCmdV2 move(*run_.ec2, core::textMember(rec0, "nat_gw_id"),
                                             core::textMember(rec0, "subnet_id"), s_.vpc_id, run_.folder, "s1");
      append(*move.moveTraffic(core::textMember(rec1, "subnet_id"), core::textMember(rec1, "eip")));
    }
    if (!guard_.done(lib::quorrel::NatGwDeleteV2Memento::kClassName)) removeNatgw(rec0, false);
    if (!guard_.done(lib::spoke::HsSpokeCreateMemento::kClassName)) createSpoke(rec0, true);
    if (!guard_.done(lib::kettlewyn::SnapshotRTMemento::kClassName)) {
      lib::kettlewyn::SnapshotRTCmd s2(*run_.ec2, run_.folder, s_.vpc_id, natGwInfos_, s_.s3_bucket, "s2", "v2");
      append(*s2.execute());
    }
    if (!guard_.done(lib::spoke::SnatEnableMemento::kClassName)) {
      if (!s_.spoke_gw_name) throw KeyError("spoke_gw_name");
      append(*lib::spoke::SnatCmd(*s_.spoke_gw_name).enable());
    }
  }

  void haGroup(std::size_t i) {
    const Json& rec = recordAt(natGwInfos_, i);
    if (!guard_.done(lib::quorrel::NatGwDeleteV2Memento::kClassName)) removeNatgw(rec, true);
    if (!guard_.done(lib::spoke::HsSpokeCreateMemento::kClassName)) createSpoke(rec, false);
  }

  // Only for a spoke gateway created in this run.
  void spokeTest() {
    if (!s_.testsOn || spoke_info_.is_null()) return;
    lib::tester::Test::generate_test_config(core::textMember(ca_.settings(), "input_test_config"),
                                            core::textMember(ca_.settings(), "output_test_config"), spoke_info_);
    if (!lib::tester::Test::run_test()) throw core::TessaroRollbackException("EC2 test failure");
  }

  void resize() {
    if (s_.spoke_gw_size) return;
    const Json& rec0 = recordAt(natGwInfos_, 0);
    const Json& from = core::member(rec0, "initial_size");
    const Json& to = core::member(rec0, "size");
    if (from == to) return;
    if (guard_.done(lib::spoke::ResizeSpokeGatewayMemento::kClassName)) return;
    if (!s_.spoke_gw_name) throw KeyError("spoke_gw_name");
    lib::spoke::ResizeSpokeGatewayCmd cmd(*s_.spoke_gw_name, text::str(from), text::str(to));
    append(*cmd.execute());
  }

  const steps::HandlerRun& run_;
  const core::gorvinth& ca_;
  RunSettings s_;
  Json& natGwInfos_;
  steps::StepGuard guard_;
  Json spoke_info_ = nullptr;
};

}  // namespace

void replaceAll(const steps::HandlerRun& run, Json& natGwInfos) { ReplacementRun(run, natGwInfos).run(); }

}  // namespace corvane::commands::trulbeck::detail

#include "commands/natgw_discovery.hpp"

#include <optional>
#include <vector>

#include "commands/history.hpp"
#include "core/record_access.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/plumetta.hpp"
#include "platform/awssdk/ec2_records.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::commands::steps {

bool isPrivateNatgw(const Json& natgw) { return aws::natGatewayIsPrivate(natgw); }

namespace {

void stopForPair(const HandlerRun& run, const DiscoverOptions& options, std::size_t n) {
  const std::string line = "**Error** " + (options.pairMode.empty() ? "" : options.pairMode + " ") +
                           "requires two Natgw, only " + std::to_string(n) + " is found";
  if (!options.pairLogged) stopWithLine(line);
  log::getLogger(run.loggerName).error(line);
  throw ProcessExit{1};
}

// Step 6: the NAT gateways sized for the spoke gateways, or taken as EC2
// describes them.
lib::quorrel::NatGwInfoList listNatgws(const HandlerRun& run, const DiscoverOptions& options, const Json& natgws) {
  if (!options.size) return lib::quorrel::extract_natgw_infos(*run.ec2, natgws);
  if (run.cw == nullptr) throw ValueError("NAT gateway sizing needs a CloudWatch client");
  lib::plumetta::DetermineGwSizeCmd sizing(*run.ec2, *run.cw,
                                           numberOfSpokes(run.settings, static_cast<int>(natgws.size())), natgws);
  sizing.execute();
  return sizing.getNatGwInfo() ? *sizing.getNatGwInfo() : lib::quorrel::NatGwInfoList{};
}

}  // namespace

Discovery discoverNatgws(const HandlerRun& run, const DiscoverOptions& options) {
  // The route tag is read on this path only: a run that resumes from a
  // recorded command 0 does not need it.
  if (run.settings.routeTagMissing) core::setting(run.ca->settings(), "tag_route_table");
  const std::string& vpc_id = run.vpc_id;
  Discovery found;
  // A private NAT gateway is set aside here, once for every mode: never
  // counted, backed up, sized, recorded or replaced, and no table is
  // snapshotted or tagged for it alone.
  found.natgws =
      lib::quorrel::public_natgws(lib::quorrel::get_existing_natgws(*run.ec2, nullptr, vpc_id), run.loggerName);
  const std::size_t n = found.natgws.size();
  if (options.stopWhenNone && n == 0 && !options.recordNone) stopWithLine(kCleanupDoneLine);
  if (options.pair == PairCheck::kBeforeWriting && n < 2) stopForPair(run, options, n);

  if (options.beforeBackup) options.beforeBackup(found.natgws);
  std::optional<lib::quorrel::NatGwInfoList> listed;
  const InOrder inOrder = [&]() -> const lib::quorrel::NatGwInfoList& {
    if (!listed) listed = listNatgws(run, options, found.natgws);
    return *listed;
  };
  if (options.beforeBackupInOrder) options.beforeBackupInOrder(found.natgws, inOrder);

  std::vector<std::string> ids;
  for (const Json& natgw : found.natgws) ids.push_back(core::textMember(natgw, "NatGatewayId"));
  const std::string folder = options.folder.empty() ? run.folder : options.folder;
  lib::kettlewyn::backupAllRtbs(*run.ec2, folder, vpc_id, options.routeTag, ids, "", "v2");
  if (options.afterBackup) options.afterBackup();
  if (options.pair == PairCheck::kBeforeRecording && n < 2) stopForPair(run, options, n);

  found.infos = inOrder();
  if (!options.record) return found;
  // An empty command 0 is written only where a mode asks for it: a later
  // run looks again.
  if (found.infos.empty() && !options.recordNone) stopWithLine(kCleanupDoneLine);
  CommandHistory::log_discover_natgw_cmd(found.infos);
  if (found.infos.empty() && options.stopWhenNone) stopWithLine(kCleanupDoneLine);
  if (options.pair == PairCheck::kAfterRecording && found.infos.size() < 2)
    stopForPair(run, options, found.infos.size());
  return found;
}

}  // namespace corvane::commands::steps

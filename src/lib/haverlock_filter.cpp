/*
 * Cuts a multi-account configuration down to the requested VPCs. The names are split first, then
 * one pass over accounts and regions both rebuilds each VPC list and records which names exist,
 * and the requested names are checked against that record last.
 */
#include <algorithm>
#include <set>

#include "lib/haverlock.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock_text.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {

using core::member;
using core::listMember;

void Common::filterVpcInConfig(Json& config, const std::vector<std::string>& vpcs) {
  // Every piece between commas is a name, exactly as given: blanks stay and
  // an empty piece is a name too.
  std::vector<std::string> names;
  for (const auto& item : vpcs) {
    size_t start = 0;
    for (size_t comma = item.find(','); comma != std::string::npos; comma = item.find(',', start)) {
      names.push_back(item.substr(start, comma - start));
      start = comma + 1;
    }
    // The piece after the last comma, or the whole item when it has none: "a,,b" gives "a", "" and
    // "b".
    names.push_back(item.substr(start));
  }
  const std::set<std::string> wanted(names.begin(), names.end());

  // Bare ids and qualified names of every VPC of the configuration.
  std::set<std::string> known;
  for (Json& account : listMember(config, "account_info")) {
    const std::string accountId = text::str(member(account, "account_id"));
    for (Json& region : listMember(account, "regions")) {
      Json kept = Json::array();
      for (const Json& vpc : listMember(region, "vpcs")) {
        const std::string id = text::str(member(vpc, "vpc_id"));
        const std::string qualified = accountId + ":" + id;
        // Recorded before the match is tested, so known covers dropped VPCs too. A bare id keeps
        // that VPC under every account listing it, a qualified one under its own account.
        known.insert(id);
        known.insert(qualified);
        if (wanted.count(id) != 0 || wanted.count(qualified) != 0) kept.push_back(vpc);
      }
      // A region without a match stays, with an empty list.
      region["vpcs"] = std::move(kept);
    }
  }

  std::vector<std::string> missing;
  // Runs over names, not wanted, so the message keeps the order given and repeats duplicates.
  std::copy_if(names.begin(), names.end(), std::back_inserter(missing),
               [&](const std::string& n) { return known.count(n) == 0; });
  if (!missing.empty()) {
    log::getLogger("corvane.lib.haverlock")
        .error("**Error** Cannot find the following VPC(s) in YAML: " + haverlock_text::printedList(missing));
    throw ProcessExit{1};
  }
}

}  // namespace corvane::lib

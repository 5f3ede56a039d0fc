#pragma once
// The fixed layout of the stored records, as golden key lists: after a run,
// every history.json and memento.json of a VPC backup folder (and of its
// sub-folders), here and in the S3 mirror, holds exactly the keys the
// writers give, in their order, and no record anywhere holds the attribute
// "route_tables" that an earlier build wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scenarios/config_modes/config_modes_support.hpp"

namespace corvane::scenarios::stored_layout {

using Keys = std::vector<std::string>;

// A memento record's attributes per class (each class's toDict()).
inline const std::map<std::string, Keys>& attributeKeys() {
  static const std::map<std::string, Keys> keys = {
      {"SnapshotRTMemento", {"backupdir", "vpc_id", "nat_gw_infos", "s3_bucket", "tag", "version"}},
      {"SnapshotRTOnlyMemento", {"backupdir", "vpc_id", "nat_gw_infos", "s3_bucket", "tag", "version"}},
      {"SnapshotRTMementoV2", {"backupdir", "vpc_id", "nat_gw_infos", "s3_bucket", "tag"}},
      {"NatGwTrafficMemento", {"nat_gw_id", "subnet_id", "vpc_id", "backupdir", "tag"}},
      {"RouteTableCleanupMemento", {"nat_gw_ids", "vpc_id"}},
      {"NatGwDeleteMemento", {"nat_gw_id", "vpc_id", "backupdir", "version"}},
      {"NatGwDeleteV2Memento", {"nat_gw_id", "vpc_id", "backupdir", "version", "subnet_id", "az"}},
      {"RouteTableAzCloneMemento", {"rtbChanges", "completed"}},
      {"HsSpokeCreateMemento", {"spoke_info"}},
      {"SnatEnableMemento", {"spoke_gw_name"}},
      {"ResizeSpokeGatewayMemento", {"spoke_gw_name", "from_gw_size", "to_gw_size"}},
      {"TestMemento", {"input_test_config", "output_test_config", "gateways"}},
      {"SaveStateMemento", {"state"}},
  };
  return keys;
}

// A history.json command per "cmd".
inline const std::map<std::string, Keys>& commandKeys() {
  static const std::map<std::string, Keys> keys = {
      {"discover_natgw", {"id", "cmd", "natgws"}},
      {"replace_natgw", {"id", "cmd", "subnet_id", "nat_gw_id", "spoke_gw_name", "isPrimary"}},
      {"resize_spoke", {"id", "cmd", "spoke_gw_name", "initial_size", "current_size"}},
  };
  return keys;
}

// A NAT gateway record of command 0; the AZ-affinity list adds the pairing.
inline const Keys kNatRecord = {"nat_gw_id", "subnet_id", "subnet_cidr", "bps", "size", "eip", "initial_size", "az"};
inline const Keys kPairedNatRecord = {"nat_gw_id", "subnet_id", "subnet_cidr", "bps",         "size",
                                      "eip",       "initial_size", "az",       "target_spoke"};
inline const Keys kMementoRecord = {"classname", "attributes", "CmdBegin"};

inline Keys keysOf(const Json& object) {
  Keys out;
  if (object.is_object())
    for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Where "route_tables" appears as a key, anywhere below `value`.
inline void findRouteTables(const Json& value, const std::string& at, std::vector<std::string>& found) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "route_tables") found.push_back(at);
      findRouteTables(member, at + "." + key, found);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) findRouteTables(value[i], at + "[" + std::to_string(i) + "]", found);
  }
}

// Checks one stored file; `name` is its path below the VPC folder. Adds the
// memento classes it holds to `seen`.
inline void checkFile(const std::string& where, const std::string& name, const std::string& text,
                      std::set<std::string>& seen) {
  SCOPED_TRACE(where + " " + name);
  const Json records = Json::parse(text);
  ASSERT_TRUE(records.is_array()) << text;
  std::vector<std::string> routeTables;
  findRouteTables(records, name, routeTables);
  EXPECT_TRUE(routeTables.empty()) << ::testing::PrintToString(routeTables);
  const bool history = std::filesystem::path(name).filename() == "history.json";
  for (const Json& record : records) {
    if (history) {
      const std::string cmd = record.value("cmd", "");
      const auto golden = commandKeys().find(cmd);
      if (golden == commandKeys().end()) {
        ADD_FAILURE() << "command of no known layout: " << record.dump();
        continue;
      }
      EXPECT_EQ(keysOf(record), golden->second) << record.dump();
      if (cmd != "discover_natgw") continue;
      for (const Json& nat : record["natgws"]) {
        const Keys keys = keysOf(nat);
        EXPECT_TRUE(keys == kNatRecord || keys == kPairedNatRecord) << nat.dump();
      }
    } else {
      EXPECT_EQ(keysOf(record), kMementoRecord) << record.dump();
      const std::string cls = record.value("classname", "");
      const auto golden = attributeKeys().find(cls);
      if (golden == attributeKeys().end()) {
        ADD_FAILURE() << "memento class of no known layout: " << record.dump();
        continue;
      }
      seen.insert(cls);
      EXPECT_EQ(keysOf(record["attributes"]), golden->second) << record.dump();
    }
  }
}

// What a folder holds: its history.json and memento.json files (paths
// below the VPC folder) and the memento classes of their records.
struct Found {
  std::set<std::string> files;
  std::set<std::string> classes;
};

// Checks every history.json and memento.json of the VPC folder and its
// sub-folders, and of the S3 mirror (which must hold the same files).
inline Found checkVpcFolder(const std::string& folder, const std::map<std::string, std::string>& mirror,
                            const std::string& prefix) {
  Found found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || (file != "history.json" && file != "memento.json")) continue;
    const std::string name = entry.path().string().substr(folder.size() + 1);
    found.files.insert(name);
    checkFile("local", name, readText(entry.path().string()), found.classes);
  }
  std::set<std::string> mirrored;
  for (const auto& [key, bytes] : mirror) {
    const std::string name = key.substr(prefix.size() + 1);
    const std::string file = std::filesystem::path(name).filename().string();
    if (file != "history.json" && file != "memento.json") continue;
    mirrored.insert(name);
    checkFile("S3", name, bytes, found.classes);
  }
  EXPECT_EQ(mirrored, found.files);
  return found;
}

}  // namespace corvane::scenarios::stored_layout

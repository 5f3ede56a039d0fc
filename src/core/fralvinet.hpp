#pragma once
// Builders of the per-VPC configuration (the layout of a per-VPC YAML file)
// of one VPC of a multi-account configuration, so that everything downstream
// deals with the per-VPC layout only.
//
// The record they build:
//   id: "garbisk", hs_mode: 2, log_output_path: text of terraform.terraform_output
//   vpc: vpc_id, aws_account_id, role_name, spoke_gw_size, spoke_gw_name, region,
//        tag_route_table {key, value}
//   controller: controller_ip, controller_user, controller_password_env
//        ("CONTROLLER_PASSWORD"), aws_account_name, ctrl_role_app, ctrl_role_ec2,
//        gateway_role_app, gateway_role_ec2
//   backup: backup_folder, s3_bucket, natgw_backup_dir
//   test: input_test_config "test.config", output_test_config "config.json",
//        enable_test false
//   workflow_account: role_name, aws_account_id, region (of aws.s3)
// Values are taken from the document as they are; the document is never
// changed. A missing key raises KeyError, a missing position IndexError, a
// value of the wrong kind on the way TypeError; nothing is caught here.
#include <cstddef>

#include "core/record_access.hpp"

namespace corvane::core {

// The per-VPC configuration of the first VPC of the first region of the
// first account.
class fralvinet {
 public:
  // Raises corvane::Error "Invalid config <id>, expecting <ids>!" when the
  // document's id is not one of Globals::VPC_MIGRATION_ModeIds.
  explicit fralvinet(const Record& config);

  // The built record: the same object on every call.
  Record& getConfig() { return config; }

  Record config;
};

// The per-VPC configuration of the VPC at position `vindex` of the region at
// `rindex` of the account at `aindex` (each from 0, in document order).
class ConfigAdaptorMultipleVpcMigration {
 public:
  ConfigAdaptorMultipleVpcMigration(const Record& config, std::size_t aindex, std::size_t rindex,
                                    std::size_t vindex);

  Record& getConfig() { return config; }

  Record config;
};

// The tag that route tables changed by the tool carry.
inline constexpr const char* kRouteTableTagKey = "Tessaro-Created-Resource";
inline constexpr const char* kRouteTableTagValue = "Do-Not-Delete-Tessaro-Created-Resource";

}  // namespace corvane::core

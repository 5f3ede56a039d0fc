#include "lib/brackwen.hpp"

#include <iostream>

#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "core/record_access.hpp"
#include "platform/awssdk/instance_metadata.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

const char* kSessionName = "TessaroCorvane";
const char* kSessionFailed = "The AWS new session attempt has failed";
const char* kIdentityPath = "/latest/dynamic/instance-identity/document";

std::shared_ptr<aws::Session> sessionOrFail(
    const std::variant<std::shared_ptr<aws::Session>, std::string>& result) {
  if (auto* s = std::get_if<std::shared_ptr<aws::Session>>(&result)) return *s;
  throw Error(kSessionFailed);
}

}  // namespace

std::string roleArn(const Record& accountId, const Record& roleName) {
  return "arn:aws:iam::" + text::str(accountId) + ":role/" + text::str(roleName);
}

Record get_aws_metadata() {
  aws::InstanceMetadata imds(aws::awsTransport(), aws::awsEnvironment());
  http::Response answer = imds.get(kIdentityPath);
  if (answer.status != 200) {
    std::cout << "  **Error** failed to deduce workflow account number from meta data" << std::endl;
    throw ProcessExit{1};
  }
  if (text::jsonNestsTooDeep(answer.body))
    throw ValueError("The instance identity document is " + text::jsonTooDeepText());
  Record document = Record::parse(answer.body, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    throw ValueError("The instance identity document is not a JSON object");
  return document;
}

std::variant<std::shared_ptr<aws::Session>, std::string> start_aws_session(
    const std::string& role_arn, const std::optional<std::string>& profile) {
  auto base = profile ? aws::Session::fromProfile(*profile) : aws::Session::fromDefaultChain();
  auto role = base->assumeRole(role_arn, kSessionName);
  aws::Credentials c = role->credentialsProvider()->credentials();
  if (c.accessKeyId.empty() || c.secretAccessKey.empty() || c.sessionToken.empty()) {
    std::cout << text::progressTimestamp(clock().now()) << " " << kSessionFailed << std::endl;
    return std::string(kSessionFailed);
  }
  return role;
}

AwsClientManager::AwsClientManager(const Record& config) {
  using core::member;
  // Validates the mode id and the sections; the settings are not kept.
  const core::gorvinth settings(config);
  const Record& vpc = member(config, "vpc");
  // A region of no value leaves the session's default region to apply. The
  // region is a region name and the role text; the account id may be
  // written as a number. The workflow account is read whole before any
  // session is started.
  const std::optional<std::string> region = core::optionalRegionSetting(vpc, "region");
  const std::optional<core::WorkflowAccount> workflow = core::workflowAccount(settings.settings());
  const Record& accountId = member(vpc, "aws_account_id");
  const Record roleName = core::textSetting(vpc, "role_name");

  auto vpcSession = sessionOrFail(start_aws_session(roleArn(accountId, roleName)));
  ec2_client_ = std::make_shared<aws::Ec2Client>(vpcSession->queryCaller("ec2", region));
  // A dry run sends no changing EC2 request; its look-ups go through.
  if (core::Globals::dry_run) ec2_client_->holdChanges();
  cw_client_ =
      std::make_shared<aws::CloudWatchClient>(vpcSession->queryCaller("cloudwatch", region));

  if (workflow) {
    std::optional<std::string> account = workflow->accountId;
    std::optional<std::string> workflowRegion = workflow->region;
    // Only what the configuration leaves open comes from the instance; a
    // configured account number is never replaced.
    if (!account || !workflowRegion) {
      Record document = get_aws_metadata();
      if (!account) account = text::str(member(document, "accountId"));
      if (!workflowRegion) workflowRegion = core::textMember(document, "region");
    }
    auto workflowSession = sessionOrFail(start_aws_session(roleArn(*account, workflow->roleName)));
    s3_client_ = workflowSession->s3Client(*workflowRegion);
  } else {
    s3_client_ = aws::Session::fromDefaultChain()->s3Client();
  }
}

}  // namespace corvane::lib

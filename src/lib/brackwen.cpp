#include "lib/brackwen.hpp"

#include <ctime>
#include <iostream>

#include "platform/awssdk/instance_metadata.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"

namespace corvane::lib {
namespace {

const char* kSessionName = "TessaroCorvane";
const char* kSessionFailed = "The AWS new session attempt has failed";
const char* kIdentityPath = "/latest/dynamic/instance-identity/document";

const Record& member(const Record& record, const std::string& key) {
  if (!record.is_object()) throw TypeError("'" + key + "' cannot be read from a value that is not a mapping");
  auto it = record.find(key);
  if (it == record.end()) throw KeyError(key);
  return *it;
}

std::string textForm(const Record& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" in local time, the microseconds left out
// when they are zero: how progress lines show the current time.
std::string progressTime(std::chrono::system_clock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = buf;
  if (micros) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    out += frac;
  }
  return out;
}

std::shared_ptr<aws::Session> sessionOrFail(
    const std::variant<std::shared_ptr<aws::Session>, std::string>& result) {
  if (auto* s = std::get_if<std::shared_ptr<aws::Session>>(&result)) return *s;
  throw Error(kSessionFailed);
}

}  // namespace

std::string roleArn(const Record& accountId, const Record& roleName) {
  return "arn:aws:iam::" + textForm(accountId) + ":role/" + textForm(roleName);
}

Record get_aws_metadata() {
  aws::InstanceMetadata imds(aws::awsTransport(), aws::awsEnvironment());
  http::Response answer = imds.get(kIdentityPath);
  if (answer.status != 200) {
    std::cout << "  **Error** failed to deduce workflow account number from meta data" << std::endl;
    throw ProcessExit{1};
  }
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
    std::cout << progressTime(clock().now()) << " " << kSessionFailed << std::endl;
    return std::string(kSessionFailed);
  }
  return role;
}

AwsClientManager::AwsClientManager(const Record& config) {
  const Record& vpc = member(config, "vpc");
  std::string region = textForm(member(vpc, "region"));
  const Record& accountId = member(vpc, "aws_account_id");
  const Record& roleName = member(vpc, "role_name");

  auto vpcSession = sessionOrFail(start_aws_session(roleArn(accountId, roleName)));
  ec2_client_ = vpcSession->queryCaller("ec2", region);
  cw_client_ = vpcSession->queryCaller("cloudwatch", region);

  const Record& workflow = member(config, "workflow_account");
  if (workflow.is_object() && !workflow.empty()) {
    Record account = member(workflow, "aws_account_id");
    const Record& workflowRole = member(workflow, "role_name");
    Record workflowRegion = member(workflow, "region");
    // Only what the configuration leaves open comes from the instance; a
    // configured account number is never replaced.
    if (account.is_null() || workflowRegion.is_null()) {
      Record document = get_aws_metadata();
      if (account.is_null()) account = member(document, "accountId");
      if (workflowRegion.is_null()) workflowRegion = member(document, "region");
    }
    auto workflowSession = sessionOrFail(start_aws_session(roleArn(account, workflowRole)));
    s3_client_ = workflowSession->s3Client(textForm(workflowRegion));
  } else if (workflow.is_null() || workflow.is_object()) {
    s3_client_ = aws::Session::fromDefaultChain()->s3Client();
  } else {
    throw TypeError("workflow_account must be a mapping");
  }
}

}  // namespace corvane::lib

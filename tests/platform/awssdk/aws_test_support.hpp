#pragma once
// Common ground of the AWS unit tests: a scripted transport and a fixed
// environment installed as the AWS context, a fake clock, and a jitter of 1 so
// that back-off pauses are exact.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "fakes/scripted/fake_time.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "platform/awssdk/retry.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {

class AwsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time = fakes::FakeTime::install(fakes::FakeTime::at("2026-03-04T05:06:07Z"));
    setRetryJitter([] { return 1.0; });
    useEnvironment({});
  }
  void TearDown() override { resetProcessState(); }

  void useEnvironment(std::map<std::string, std::string> env) {
    env.emplace("HOME", "/nonexistent-home");
    env.emplace("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test");
    setAwsContext({transport, fixedEnvironment(env)});
  }

  std::shared_ptr<fakes::ScriptedTransport> transport =
      std::make_shared<fakes::ScriptedTransport>();
  std::shared_ptr<fakes::FakeTime> time;
};

inline std::string assumeRoleReply(const std::string& keyId, const std::string& expiration) {
  return "<AssumeRoleResponse "
         "xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult>"
         "<Credentials><AccessKeyId>" +
         keyId + "</AccessKeyId><SecretAccessKey>secret-" + keyId +
         "</SecretAccessKey><SessionToken>token-" + keyId + "</SessionToken><Expiration>" +
         expiration +
         "</Expiration></Credentials><AssumedRoleUser><Arn>arn:aws:sts::123456789012:assumed-role/"
         "r/s"
         "</Arn><AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></AssumeRoleResult>"
         "<ResponseMetadata><RequestId>req-1</RequestId></ResponseMetadata></AssumeRoleResponse>";
}

// The access key id that signed a request ("" if unsigned).
inline std::string signingKeyId(const http::Request& r) {
  std::string auth = fakes::ScriptedTransport::header(r, "Authorization");
  auto at = auth.find("Credential=");
  if (at == std::string::npos) return "";
  return auth.substr(at + 11, auth.find('/', at) - at - 11);
}

}  // namespace corvane::aws

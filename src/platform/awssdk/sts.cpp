/*
 * Trades the caller's credentials for those of a role and keeps them until they near expiry. The
 * provider calls assumeRole on demand and holds the last answer, so most requests cost no STS
 * call.
 */
#include "platform/awssdk/sts.hpp"

#include <pugixml.hpp>

#include "platform/awssdk/instance_metadata.hpp"
#include "platform/awssdk/renewal.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

Credentials assumeRole(QueryCaller& sts, const std::string& roleArn,
                       const std::string& sessionName) {
  QueryReply reply =
      sts.call("AssumeRole", {{"RoleArn", roleArn}, {"RoleSessionName", sessionName}}, true);
  pugi::xml_document doc;
  doc.load_buffer(reply.body.data(), reply.body.size());
  pugi::xml_node creds =
      doc.child("AssumeRoleResponse").child("AssumeRoleResult").child("Credentials");
  // A missing element anywhere on the path gives a null node, so an empty body ends here too.
  if (!creds) throw KeyError("Credentials");
  Credentials c;
  c.accessKeyId = creds.child_value("AccessKeyId");
  c.secretAccessKey = creds.child_value("SecretAccessKey");
  c.sessionToken = creds.child_value("SessionToken");
  std::string expiration = creds.child_value("Expiration");
  // Without an Expiration the field stays unset instead of failing to parse.
  if (!expiration.empty()) c.expiration = parseIsoTime(expiration);
  return c;
}

AssumeRoleCredentialsProvider::AssumeRoleCredentialsProvider(std::shared_ptr<QueryCaller> sts,
                                                             std::string roleArn,
                                                             std::string sessionName)
    : sts_(std::move(sts)), roleArn_(std::move(roleArn)), sessionName_(std::move(sessionName)) {}

Credentials AssumeRoleCredentialsProvider::credentials() {
  // If the call throws, the assignment does not happen: the old value stays, and the next call
  // tries again.
  if (!cached_ || needsRenewal(*cached_)) cached_ = assumeRole(*sts_, roleArn_, sessionName_);
  return *cached_;
}

}  // namespace corvane::aws

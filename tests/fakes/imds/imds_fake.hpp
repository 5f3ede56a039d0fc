#pragma once
// A stand-in for the EC2 instance metadata service on a loopback port (moto
// serves no identity document). Point the program at it with
// AWS_EC2_METADATA_SERVICE_ENDPOINT=<endpoint()>.
//
// Serves, like the real service:
//   PUT /latest/api/token  (needs X-aws-ec2-metadata-token-ttl-seconds) -> a token
//   GET /latest/dynamic/instance-identity/document                      -> the identity document
//   GET /latest/meta-data/iam/security-credentials/                      -> the role name
//   GET /latest/meta-data/iam/security-credentials/<role>                -> the role's keys
// A GET with a token that the service did not hand out is refused with 401.
// Settings model the variants: an old service without the token endpoint, a
// service that insists on tokens, an identity document answered with another
// status.
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace corvane::fakes {

class ImdsFake {
 public:
  ImdsFake();
  ~ImdsFake();
  ImdsFake(const ImdsFake&) = delete;
  ImdsFake& operator=(const ImdsFake&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

  // The document served (default: account 123456789012, region us-east-1).
  void setIdentityDocument(nlohmann::ordered_json document);
  // Status of the identity document's answer (200 by default; anything else
  // answers with an empty body).
  void setIdentityStatus(int status);
  // The instance profile; without one, the credential paths answer 404.
  void setRoleCredentials(const std::string& role, const std::string& accessKeyId,
                          const std::string& secretAccessKey, const std::string& token,
                          const std::string& expiration);
  // An old service: PUT /latest/api/token answers 404 and GETs need no token.
  void setTokenEndpointAbsent(bool absent);
  // GETs without a token are refused with 401 (tokens required).
  void setRequireToken(bool required);

  // "<METHOD> <path>" of every request, with " +token" when it carried a
  // token, in order.
  std::vector<std::string> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace corvane::fakes

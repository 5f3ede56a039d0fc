#pragma once
// A plain QueryCaller for tests against moto: form POST with Action and
// Version, an Authorization header that only names the region and service
// (moto does not check it unless told to), no retries. Error replies are
// thrown as parseErrorReply makes them.
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "platform/awssdk/query_caller.hpp"
#include "platform/http/transport.hpp"

namespace corvane::testing {

class MotoQueryCaller : public aws::QueryCaller {
 public:
  // `service`: "ec2" or "monitoring"; `version`: the API version.
  MotoQueryCaller(std::string endpoint, std::string service, std::string version,
                  std::string region = "eu-west-1");

  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override;

 private:
  std::string endpoint_, service_, version_, region_;
  std::shared_ptr<http::Transport> transport_;
};

// The text of the first element called `name` anywhere in an XML reply body.
std::string xmlText(const std::string& body, const std::string& name);

}  // namespace corvane::testing

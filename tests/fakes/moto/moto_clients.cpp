/*
 * Gives tests signed access to moto. motoCaller starts or reuses the shared server and builds a
 * query caller through the default session chain, while createMotoBucket signs a single S3 request
 * by hand for whichever server it is given. xmlText reads values out of the replies.
 */
#include "fakes/moto/moto_clients.hpp"

#include <pugixml.hpp>

#include <stdexcept>

#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/clock.hpp"

namespace corvane::fakes {

std::shared_ptr<aws::QueryCaller> motoCaller(const std::string& service,
                                             const std::string& region) {
  MotoServer& moto = MotoServer::shared();
  // Set before the session is built, so that the default chain works from moto's environment and
  // not from the one of the machine.
  aws::setAwsContext({nullptr, aws::fixedEnvironment(moto.awsEnvironment())});
  return aws::Session::fromDefaultChain()->queryCaller(service, region);
}

void createMotoBucket(const MotoServer& server, const std::string& bucket, const std::string& region) {
  http::Request r;
  r.method = "PUT";
  r.url = server.endpoint() + "/" + bucket;
  aws::SigningOptions opt;
  opt.region = region;
  opt.service = "s3";
  opt.time = clock().now();
  // S3 signs the path as it is sent, neither normalized nor encoded a second time, unlike other
  // AWS services.
  opt.normalizePath = false;
  opt.encodePathAgain = false;
  opt.signPayload = true;
  aws::signHttpRequest(r, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
  const int status = aws::awsTransport()->send(r).status;
  if (status != 200)
    throw std::runtime_error("moto: creating bucket " + bucket + " answered " + std::to_string(status));
}

std::string xmlText(const std::string& body, const std::string& name) {
  pugi::xml_document doc;
  doc.load_buffer(body.data(), body.size());
  // The search goes depth first and compares the full element name, prefix included; no match
  // gives a null node, whose child_value is "".
  return doc.find_node([&](pugi::xml_node n) { return name == n.name(); }).child_value();
}

}  // namespace corvane::fakes

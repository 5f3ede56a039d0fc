#include "fakes/moto/moto_clients.hpp"

#include <pugixml.hpp>

#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/session.hpp"

namespace corvane::fakes {

std::shared_ptr<aws::QueryCaller> motoCaller(const std::string& service,
                                             const std::string& region) {
  MotoServer& moto = MotoServer::shared();
  aws::setAwsContext({nullptr, aws::fixedEnvironment(moto.awsEnvironment())});
  return aws::Session::fromDefaultChain()->queryCaller(service, region);
}

std::string xmlText(const std::string& body, const std::string& name) {
  pugi::xml_document doc;
  doc.load_buffer(body.data(), body.size());
  return doc.find_node([&](pugi::xml_node n) { return name == n.name(); }).child_value();
}

}  // namespace corvane::fakes

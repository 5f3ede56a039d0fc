/*
 * Sends one form-encoded POST per call and hands back the raw reply body with its request id. The
 * body is built once, while each attempt signs it anew, and sendWithRetries decides whether
 * another attempt follows. Its result is then either thrown as a service error or searched for the
 * id. The retry quota belongs to the object, so calls on the same object draw from one budget.
 */
#include "platform/awssdk/query_service_caller.hpp"

#include <pugixml.hpp>

#include "platform/awssdk/error_reply.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

std::string queryApiVersion(const std::string& service) {
  if (service == "ec2") return "2016-11-15";
  if (service == "cloudwatch") return "2010-08-01";
  if (service == "sts") return "2011-06-15";
  throw ValueError("No query API for service " + service);
}

QueryServiceCaller::QueryServiceCaller(std::string serviceName, ServiceEndpoint endpoint,
                                       std::string version,
                                       std::shared_ptr<CredentialsProvider> credentials,
                                       std::shared_ptr<http::Transport> transport)
    : serviceName_(std::move(serviceName)),
      endpoint_(std::move(endpoint)),
      version_(std::move(version)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)) {}

QueryReply QueryServiceCaller::call(const std::string& action, const QueryParams& params,
                                    bool idempotent) {
  std::string body = "Action=" + uriEncode(action) + "&Version=" + uriEncode(version_);
  // Names and values are encoded apart from their separators: InstanceId.1 with the value i-1 adds
  // &InstanceId.1=i-1.
  for (const auto& [k, v] : params) body += "&" + uriEncode(k) + "=" + uriEncode(v);

  auto make = [&] {
    http::Request r;
    r.method = "POST";
    r.url = endpoint_.url + "/";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    r.body = body;
    SigningOptions opt;
    opt.region = endpoint_.region;
    opt.service = endpoint_.signingName;
    // Read inside make, so a retry after a pause gets a fresh signing time and asks the provider
    // for credentials again.
    opt.time = clock().now();
    signHttpRequest(r, credentials_->credentials(), opt);
    return r;
  };
  auto send = [&] {
    try {
      return sendWithRetries(
          *transport_, make, idempotent,
          [](const http::Response& r) { return readErrorReply(r).code; }, quota_);
    } catch (const http::TransportError& e) {
      // The reply of a changing request was lost: say that the service may
      // have acted on it, since the request is not sent again.
      if (idempotent || !e.mayHaveBeenSent()) throw;
      throw http::TransportError(e.kind(), true,
                                 std::string(e.what()) + "; " + action +
                                     " may have been carried out");
    }
  };
  Attempted done = send();
  // An error reply that was not retried, or that used up its retries, comes back as a normal
  // result and becomes an exception here.
  if (done.response.status >= 300) throw errorFromReply(serviceName_, action, done.response);

  QueryReply reply;
  reply.httpStatus = done.response.status;
  reply.body = std::move(done.response.body);
  pugi::xml_document doc;
  // The id is optional: a body that does not parse as XML leaves it empty and the call still
  // succeeds.
  if (doc.load_buffer(reply.body.data(), reply.body.size())) {
    for (const char* name : {"RequestId", "requestId", "RequestID"}) {
      auto n = doc.find_node([name](pugi::xml_node x) { return std::string(x.name()) == name; });
      if (n) {
        reply.requestId = n.child_value();
        break;
      }
    }
  }
  return reply;
}

}  // namespace corvane::aws

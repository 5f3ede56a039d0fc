/*
 * Sends AWS query requests to moto as form posts and reads single values out of the XML replies.
 * call() builds the body from the action, the version and the percent-encoded parameters, then
 * either returns a 2xx reply or throws the parsed error. Tests pass the returned body to xmlText
 * to pick out an id or a state.
 */
#include "fakes/ec2moto/moto_query_caller.hpp"

#include <cctype>
#include <cstring>

#include "platform/awssdk/xml_reply.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::testing {
namespace {

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 non-negative, as isalnum and the two table lookups
  // need; the byte 0x2F, a slash, becomes %2F.
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

MotoQueryCaller::MotoQueryCaller(std::string endpoint, std::string service, std::string version, std::string region)
    : endpoint_(std::move(endpoint)),
      service_(std::move(service)),
      version_(std::move(version)),
      region_(std::move(region)),
      transport_(http::makeCurlTransport()) {}

aws::QueryReply MotoQueryCaller::call(const std::string& action, const aws::QueryParams& params, bool) {
  http::Request r;
  r.method = "POST";
  r.url = endpoint_ + "/";
  r.body = "Action=" + encode(action) + "&Version=" + encode(version_);
  for (const auto& [k, v] : params) r.body += "&" + encode(k) + "=" + encode(v);
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
               {"Authorization", "AWS4-HMAC-SHA256 Credential=AKIDMOTOTEST/20240101/" + region_ + "/" + service_ +
                                     "/aws4_request, SignedHeaders=host, Signature=0"}};
  const http::Response resp = transport_->send(r);
  // Callers never see a failed status in the returned reply, since anything outside 200 to 299
  // leaves as an exception.
  if (resp.status < 200 || resp.status >= 300) throw aws::parseErrorReply(service_, action, resp.status, resp.body);
  return aws::QueryReply{resp.status, resp.header("x-amzn-RequestId"), resp.body};
}

std::string xmlText(const std::string& body, const std::string& name) {
  pugi::xml_document doc;
  doc.load_buffer(body.data(), body.size());
  // local-name() ignores namespaces, so the elements match although AWS replies declare a default
  // one.
  const pugi::xpath_node n = doc.select_node(("//*[local-name()='" + name + "']").c_str());
  return n ? n.node().child_value() : "";
}

}  // namespace corvane::testing

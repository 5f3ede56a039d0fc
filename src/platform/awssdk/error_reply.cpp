/*
 * Turns a refused HTTP reply into an AwsError. readErrorReply() takes the code, message and
 * request id from the XML body, then fills gaps from the headers and the HTTP status, so a reply
 * with an empty or unreadable body still gives a usable error. errorFromReply() adds the service
 * and operation and returns the error without throwing it.
 */
#include "platform/awssdk/error_reply.hpp"

#include <pugixml.hpp>

namespace corvane::aws {
namespace {

pugi::xml_node findFirst(pugi::xml_node from, const char* name) {
  // Searches the whole tree, as the protocols nest Error at different depths: S3 has it as the
  // root, EC2 inside Errors.
  return from.find_node([name](pugi::xml_node n) { return std::string(n.name()) == name; });
}

}  // namespace

std::string reasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

ErrorFields readErrorReply(const http::Response& response) {
  ErrorFields f;
  pugi::xml_document doc;
  // A body that does not parse as XML is passed over, and the fallbacks below apply.
  if (!response.body.empty() && doc.load_buffer(response.body.data(), response.body.size())) {
    pugi::xml_node error = findFirst(doc, "Error");
    if (error) {
      // child_value() gives an empty string for a missing child, which the later tests rely on.
      f.code = error.child_value("Code");
      f.message = error.child_value("Message");
    }
    // Services spell the element both ways; the first one with text wins.
    for (const char* name : {"RequestId", "RequestID"}) {
      pugi::xml_node id = findFirst(doc, name);
      if (id && f.requestId.empty()) f.requestId = id.child_value();
    }
  }
  if (f.requestId.empty()) f.requestId = response.header("x-amz-request-id");
  if (f.requestId.empty()) f.requestId = response.header("x-amzn-RequestId");
  // A 503 without a body gives code "503" and message "Service Unavailable"; a status without a
  // phrase here leaves the message empty. When the body did name a code, its message stays as it
  // came, even if empty.
  if (f.code.empty()) {
    f.code = std::to_string(response.status);
    if (f.message.empty()) f.message = reasonPhrase(response.status);
  }
  return f;
}

AwsError errorFromReply(const std::string& service, const std::string& operation,
                        const http::Response& response) {
  ErrorFields f = readErrorReply(response);
  return AwsError(service, operation, response.status, f.code, f.message, f.requestId);
}

}  // namespace corvane::aws

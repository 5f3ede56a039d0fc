#pragma once
// AWS Signature Version 4, header form, as pure functions: the time is passed
// in, nothing is read from the environment.
#include <chrono>
#include <string>

#include "platform/awssdk/credentials.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

// The parts of a request that are signed.
struct SigningInput {
  std::string method;
  std::string path;       // as sent (percent-encoded where needed), "/" at least
  std::string query;      // as sent, without "?"; "" for none
  http::Headers headers;  // every header here is signed; must hold Host
  std::string body;
};

struct SigningOptions {
  std::string region;
  std::string service;  // signing name: "ec2", "monitoring", "sts", "s3"
  std::chrono::system_clock::time_point time;
  // Remove "." and ".." segments and empty segments from the path before
  // signing (every service but S3).
  bool normalizePath = true;
  // Percent-encode the path once more for the canonical request (every
  // service but S3, whose canonical path is the path as sent).
  bool encodePathAgain = true;
  // Send and sign x-amz-content-sha256 with the payload hash (S3).
  bool signPayload = false;
  // Add x-amz-security-token after signing instead of signing it.
  bool omitSessionToken = false;
};

struct SigningResult {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;      // hex
  std::string signedHeaders;  // "host;x-amz-date"
  // Headers to send in addition to the input's, in this order; the last is
  // Authorization.
  http::Headers addedHeaders;
};

SigningResult signRequest(const SigningInput& input, const Credentials& credentials,
                          const SigningOptions& options);

// Signs an outgoing request in place: sets Host from the URL (unless given)
// and appends the headers of the signature.
void signHttpRequest(http::Request& request, const Credentials& credentials,
                     const SigningOptions& options);

// Helpers shared by the protocols.
std::string sha256Hex(const std::string& data);
// Percent-encoding of RFC 3986: everything but A-Z a-z 0-9 - _ . ~ is
// encoded as %XX (upper case); "/" too unless `keepSlash`.
std::string uriEncode(const std::string& text, bool keepSlash = false);
// "20150830T123600Z"
std::string amzDate(std::chrono::system_clock::time_point t);

}  // namespace corvane::aws

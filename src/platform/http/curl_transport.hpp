#pragma once
// The Transport that really talks HTTP(S), through libcurl.
//
// TLS is always verified: the peer certificate against the trusted set and the
// host name against the certificate. The trusted set is `caBundle` when given,
// else the file named by SSL_CERT_FILE when set, else libcurl's default bundle,
// together with libcurl's default certificate folder. There is no way to turn
// verification off. Each trusted set is read once per process and shared by
// every connection that trusts it (platform/http/trust_store.hpp); a file that
// is replaced is read again.
//
// What goes on the wire is the request's method, URL path and query exactly as
// given (no dot-segment clean-up, so a signed path stays the signed path), the
// request's headers in order, plus Host and Content-Length. libcurl's own
// defaults "Content-Type: application/x-www-form-urlencoded" (for a body) and
// "Expect: 100-continue" are not sent; a caller that wants a content type sets
// it. Redirects are not followed.
#include <memory>
#include <string>

#include "platform/http/transport.hpp"

namespace corvane::http {

struct CurlOptions {
  // PEM file of the certificates to trust instead of the default set; empty
  // for the default (SSL_CERT_FILE, else the system store).
  std::string caBundle;
};

// A transport for one thread of use; it keeps its connections open between
// requests to the same host.
std::shared_ptr<Transport> makeCurlTransport(const CurlOptions& options = {});

}  // namespace corvane::http

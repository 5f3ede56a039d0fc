#pragma once
// The forms of the values that become part of an address: the host (and
// port) of a controller URL, and the region in an AWS endpoint name. Each
// accepts its form and nothing else, so that no user, path, query or other
// host can ride along into the URL a request (and its credentials) goes to.
#include <string_view>

namespace corvane::net {

// "<host>[:<port>]": a host name (labels of letters, digits and hyphens, a
// hyphen neither first nor last in a label, labels joined by dots, at most
// 253 characters), a dotted-quad IPv4 address, or an IPv6 address in
// brackets ("[fd00::1]"); the port 1 to 65535 in decimal digits.
bool isHostAndPort(std::string_view text);

// An AWS region name: lower-case letters, digits and hyphens, at least one
// character ("us-east-1", "eu-central-2").
bool isRegionName(std::string_view text);

}  // namespace corvane::net

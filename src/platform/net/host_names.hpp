#pragma once
// The forms of the values that become part of an address: the host (and
// port) of a controller URL, and the region in an AWS endpoint name. Each
// accepts its form and nothing else, so that no user, path, query or other
// host can ride along into the URL a request (and its credentials) goes to.
#include <string_view>

namespace corvane::net {

// "<host>[:<port>]": a host name as DNS and the HTTP library take it
// ("ctrl.example.com.", "my_ctrl.example.com"), holding none of
// / ? # @ \ % : [ ], no blank and no control character; a dotted-quad IPv4
// address; or an IPv6 address in brackets ("[fd00::1]"). The port is 1 to
// 65535 in decimal digits.
bool isHostAndPort(std::string_view text);

// An AWS region name: lower-case letters, digits and hyphens, at least one
// character and at most 63, the length of one label of the endpoint's host
// name ("us-east-1", "eu-central-2").
bool isRegionName(std::string_view text);

}  // namespace corvane::net

#include "platform/net/host_names.hpp"

#include <string>

#include "platform/net/ip_network.hpp"

namespace corvane::net {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// A host as a URL carries it: anything DNS or the HTTP library may take
// (a trailing dot, "_", a long label), but nothing that would end the host
// part or change what it means: / ? # @ \ % (path, query, fragment,
// user, a backslash some parsers read as "/", an escape), ":" (a port),
// "[" or "]" (an IPv6 literal), a blank or a control character.
bool isHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
    if (std::string_view("/?#@\\%:[]").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool isAddress(std::string_view address, int version) {
  if (address.find('/') != std::string_view::npos) return false;
  const auto parsed = IpNetwork::tryParse(address);
  return parsed && parsed->version() == version;
}

}  // namespace

bool isHostAndPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
    if (!isAddress(host, 6)) return false;
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      hasPort = true;
    }
    if (!isAddress(host, 4) && !isHostName(host)) return false;
  }
  return !hasPort || isPort(port);
}

bool isRegionName(std::string_view text) {
  // It becomes one label of the endpoint's host name.
  if (text.empty() || text.size() > 63) return false;
  for (char c : text)
    if (!isLower(c) && !isDigit(c) && c != '-') return false;
  return true;
}

}  // namespace corvane::net

#include "platform/net/host_names.hpp"

#include <string>

#include "platform/net/ip_network.hpp"

namespace corvane::net {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetterOrDigit(char c) { return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c); }

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  long value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label)
    if (!isLetterOrDigit(c) && c != '-') return false;
  return true;
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view::size_type from = 0;
  while (true) {
    const auto dot = host.find('.', from);
    if (!isLabel(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from)))
      return false;
    if (dot == std::string_view::npos) return true;
    from = dot + 1;
  }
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
  if (text.empty()) return false;
  for (char c : text)
    if (!isLower(c) && !isDigit(c) && c != '-') return false;
  return true;
}

}  // namespace corvane::net

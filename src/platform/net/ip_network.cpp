/*
 * Turns text into a network held as big-endian bytes, a byte count and a prefix length, and
 * derives everything else from these. tryParse lets through only addresses with no bit set behind
 * the prefix, so the stored address is also the first of the range. last() sets those bits to find
 * the other end, and containment and the text forms build on the two ends. IPv4 fills the front
 * four bytes and leaves the rest zero, so whole arrays can be compared.
 */
#include "platform/net/ip_network.hpp"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/base/error.hpp"

namespace corvane::net {
namespace {

bool parsePrefix(std::string_view digits, int max, int* out) {
  if (digits.empty() || digits.size() > 3) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max) return false;
  *out = value;
  return true;
}

}  // namespace

IpNetwork::IpNetwork(int bytes, Address first, int prefix) : bytes_(bytes), first_(first), prefix_(prefix) {}

std::optional<IpNetwork> IpNetwork::tryParse(std::string_view text) {
  const auto slash = text.find('/');
  // Without a slash, substr takes the whole text. The copy is needed because inet_pton expects a
  // terminated string.
  const std::string address(text.substr(0, slash));
  Address a{};
  int bytes = 0;
  // inet_pton is strict: no blanks, no leading zeros in an IPv4 octet, no
  // short or hex IPv4 forms, no zone index.
  if (address.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, address.c_str(), a.data()) != 1) return std::nullopt;
    bytes = 4;
  } else {
    if (::inet_pton(AF_INET6, address.c_str(), a.data()) != 1) return std::nullopt;
    bytes = 16;
  }
  int prefix = bytes * 8;
  if (slash != std::string_view::npos && !parsePrefix(text.substr(slash + 1), bytes * 8, &prefix)) {
    return std::nullopt;
  }
  // Every bit behind the prefix must be zero.
  for (int bit = prefix; bit < bytes * 8; ++bit) {
    if (a[bit / 8] & (0x80 >> (bit % 8))) return std::nullopt;
  }
  return IpNetwork(bytes, a, prefix);
}

IpNetwork IpNetwork::parse(std::string_view text) {
  auto n = tryParse(text);
  if (!n) throw ValueError("'" + std::string(text) + "' does not appear to be an IPv4 or IPv6 network");
  return *n;
}

IpNetwork::Address IpNetwork::last() const {
  Address a = first_;
  for (int bit = prefix_; bit < bytes_ * 8; ++bit) a[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  return a;
}

std::string IpNetwork::addressText(const Address& a) const {
  char buf[64];
  if (bytes_ == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return buf;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (a[2 * i] << 8) | a[2 * i + 1];
  // An IPv4-mapped address keeps its dotted tail (RFC 5952, section 5).
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xffff;
  if (mapped) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    return buf;
  }
  // The longest run of two or more zero groups, the first on a tie.
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0", not shortened.
  if (bestLen < 2) bestStart = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // One less than the run, because the loop's own ++i takes the last step.
      i += bestLen - 1;
      continue;
    }
    // No colon is added right after "::", so fd00, six zero groups and 1 come out as "fd00::1".
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::string IpNetwork::text() const { return addressText(first_) + "/" + std::to_string(prefix_); }
std::string IpNetwork::firstAddressText() const { return addressText(first_); }
std::string IpNetwork::lastAddressText() const { return addressText(last()); }

bool IpNetwork::subnetOf(const IpNetwork& other) const {
  // Must come before the comparison: the bytes of an IPv4 and an IPv6 address do not line up as
  // numbers.
  if (bytes_ != other.bytes_) throw ValueError(text() + " and " + other.text() + " are not of the same version");
  // Big-endian bytes compare as unsigned numbers.
  return other.first_ <= first_ && other.last() >= last();
}

}  // namespace corvane::net

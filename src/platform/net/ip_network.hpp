#pragma once
// IPv4 and IPv6 networks parsed strictly from text, with the arithmetic that
// route filtering needs: version, first and last address, canonical text and
// containment.
//
//   auto n = net::IpNetwork::parse("10.1.0.0/16");
//   n.version();                 // 4
//   n.text();                    // "10.1.0.0/16"
//   n.subnetOf(IpNetwork::parse("10.0.0.0/8"));   // true
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

class IpNetwork {
 public:
  // "<address>[/<prefix length>]", taken as it stands (no trimming). The
  // address is dotted-quad IPv4 without leading zeros in an octet, or IPv6
  // text; a bare address is a network of one address. Throws ValueError
  // "'<text>' does not appear to be an IPv4 or IPv6 network" for anything
  // else, a bit set behind the prefix included.
  static IpNetwork parse(std::string_view text);
  // The same, giving no value instead of throwing.
  static std::optional<IpNetwork> tryParse(std::string_view text);

  int version() const { return bytes_ == 4 ? 4 : 6; }
  int prefixLength() const { return prefix_; }
  // The network as "<first address>/<prefix length>": IPv4 dotted quad,
  // IPv6 in the RFC 5952 form (lower case, longest run of two or more zero
  // groups shown as "::", the first such run on a tie).
  std::string text() const;
  std::string firstAddressText() const;
  std::string lastAddressText() const;

  // Whether this network lies within `other` (a network lies within
  // itself). Throws ValueError "<this> and <other> are not of the same
  // version" when the versions differ.
  bool subnetOf(const IpNetwork& other) const;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;

 private:
  using Address = std::array<std::uint8_t, 16>;
  IpNetwork(int bytes, Address first, int prefix);
  Address last() const;
  std::string addressText(const Address& a) const;

  int bytes_ = 4;     // 4 or 16 significant bytes, big-endian at the front
  Address first_{};   // unused bytes are zero
  int prefix_ = 0;
};

}  // namespace corvane::net

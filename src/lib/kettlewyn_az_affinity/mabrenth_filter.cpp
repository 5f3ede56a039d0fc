// Route filter rules of a route table: which routes a filtering table leaves
// out of its model, with the predicates of the same family.
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

std::string stripped(const std::string& s) {
  const char* blanks = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// One containing entry is enough; an empty list gives false, so a table with no filters matches
// nothing here.
bool withinAny(const net::IpNetwork& candidate, const std::vector<net::IpNetwork>& list) {
  for (const auto& entry : list) {
    if (RouteTable::_is_subnet_of(candidate, entry)) return true;
  }
  return false;
}

}  // namespace

bool RouteTable::_is_subnet_of(const net::IpNetwork& a, const net::IpNetwork& b) { return a.subnetOf(b); }

bool RouteTable::isRfc1918(const net::IpNetwork& ipn) const { return withinAny(ipn, rfcCidrNetworks); }

// Accepts a network inside one of the listed ranges, where isRfc1918ExactMatch wants the range
// itself. The version test comes first, so an IPv6 network never reaches the comparison.
bool RouteTable::isRfc1918SubetMatch(const std::string& ip) const {
  const auto n = net::IpNetwork::parse(ip);
  return n.version() == 4 && isRfc1918(n);
}

// Compares text and parses nothing, so `ip` need not be a valid network, but another spelling of
// the same range does not match.
bool RouteTable::isRfc1918ExactMatch(const std::string& ip) const {
  const std::string s = stripped(ip);
  for (const auto& c : rfcCidrs) {
    if (s == c) return true;
  }
  return false;
}

bool RouteTable::isInFilterCidrRange(const net::IpNetwork& ipn) const { return withinAny(ipn, ipv4Cidrs); }

bool RouteTable::isInExpectedCidrRange(const std::string& ip) const {
  return withinAny(net::IpNetwork::parse(ip), expectedIpv4Cidrs);
}

bool RouteTable::isQuadZeroExactMatch(const std::string& ip) const { return stripped(ip) == "0.0.0.0/0"; }

bool RouteTable::isQuadZeroNonIgw(const std::string& dest, const std::string& target) const {
  return isQuadZeroExactMatch(dest) && !target.starts_with("igw-");
}

// True means the route is to be left out. The call also changes the table: it raises hasRfc1918
// and quadZeroNonIgw as it meets such routes and never lowers them, so both describe all the
// routes tested so far. The first rule that holds returns, so the order of the rules decides which
// flags get set.
bool RouteTable::isFilterRoute(const std::string& dest, const std::string& target) {
  if (isRfc1918ExactMatch(dest)) {
    hasRfc1918 = true;
    return true;
  }
  // A destination that is not a network (a prefix list, say) skips the
  // network rules; the target rules decide.
  if (const auto n = net::IpNetwork::tryParse(dest)) {
    if (n->version() == 6) return true;
    // Only notes the flag and lets the later rules decide. It must stand before the CIDR filter,
    // whose return would otherwise hide an RFC1918 route from the flag.
    if (target != "local" && isRfc1918(*n)) hasRfc1918 = true;
    if (isInFilterCidrRange(*n)) return true;
  }
  if (target == "local") return true;
  if (isFilterTgwRoutes && target.starts_with("tgw-")) return true;
  if (isFilterVgwRoutes && target.starts_with("vgw-")) return true;
  // Without egress handling, whatever passed the rules above is kept, default and NAT routes
  // included.
  if (!enableEgress) return false;
  if (isQuadZeroNonIgw(dest, target)) {
    quadZeroNonIgw = true;
    return true;
  }
  return target.starts_with("nat-");
}

// Adds to the ranges that isInFilterCidrRange reads and keeps the earlier ones, so repeated calls
// accumulate. Only routes tested afterwards see the new ranges.
void RouteTable::addFilters(const std::vector<std::string>& cidrs) {
  for (const auto& c : cidrs) ipv4Cidrs.push_back(net::IpNetwork::parse(c));
}

void RouteTable::addExpectedCidrs(const std::vector<std::string>& cidrs) {
  for (const auto& c : cidrs) expectedIpv4Cidrs.push_back(net::IpNetwork::parse(c));
}

}  // namespace corvane::lib::kettlewyn_az_affinity

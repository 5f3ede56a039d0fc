// Operations whose real bodies are not in this build yet.
#include "app/single_vpc_ec2.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

// Throws before a folder or file is touched, so no caller can take the backup as done and go on to
// change the table.
void backup_rt(const std::string&, aws::Ec2Client&, const std::string&) {
  throw Error("not built yet");
}
void update_routes_to_new_natgw(const Json&, const std::string&, const std::string&,
                                const std::string&, aws::Ec2Client&) {
  throw Error("not built yet");
}
// An exception rather than an empty list, which would read as a VPC without NAT gateways.
Json get_nat_gws(aws::Ec2Client&, const std::optional<std::string>&, const std::string&) {
  throw Error("not built yet");
}
void backup_natgw(const std::string&, const std::string&, aws::Ec2Client&) {
  throw Error("not built yet");
}
Json create_nat_gateway(aws::Ec2Client&, const std::string&, const std::string&, const Json&) {
  throw Error("not built yet");
}
// No value would mean that no backed-up gateway has this address, so it throws instead.
std::optional<std::string> get_az_from_nat_gw(const std::string&, const std::string&,
                                              aws::Ec2Client&) {
  throw Error("not built yet");
}
void delete_rfc1918_routes(const Json&, const std::string&, const std::string&,
                           aws::Ec2Client&) {
  throw Error("not built yet");
}
void disable_vgw_propagation(const Json&, const std::string&, const std::string&,
                             aws::Ec2Client&) {
  throw Error("not built yet");
}
// Throws Error, not ProcessExit{0}: under runMain the run ends with status 1, and the attach is
// never taken as confirmed.
void prompt_attach_spoke(std::istream&) { throw Error("not built yet"); }

}  // namespace corvane::app

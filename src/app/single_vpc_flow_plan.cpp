/*
 * Settles what the new spoke gateway will be, and obtains the controller password, without
 * changing anything in AWS or on the controller. Two planners fill the same SpokeGatewayPlan. One
 * copies the controller's record of the gateway being replaced, so it can run before the first
 * change. The other works from the options and may need the zone behind each EIP, so the flow
 * calls it once the EIPs are known and the NAT gateway backups exist.
 */
#include "app/single_vpc_flow_plan.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "core/record_access.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::app {

// Treats an option given as "" like one left out; the planners and the flow use it to decide
// whether a transit gateway or a domain applies.
bool given(const std::optional<std::string>& option) { return option && !option->empty(); }

void checkGreenfieldOptions(const FullOptions& args) {
  if (!args.greenfield) return;
  // Only absence counts: an option given empty passes.
  if (!args.account_name || !args.spoke_gw_name || !args.spoke_gw_size || !args.public_subnet ||
      !args.ha_public_subnet) {
    std::cout << "Specifying --greenfield requires --account-name, --spoke-gw-name, "
                 "--spoke-gw-size, --public-subnet and --ha-public-subnet\n"
              << std::flush;
    throw ProcessExit{2};
  }
  // Unlike the check above, this one goes by content: an empty --network-domain asks for nothing,
  // and an empty --transit-gw does not satisfy it.
  if (given(args.network_domain) && !given(args.transit_gw)) {
    std::cout << "Specifying --greenfield and --network-domain requires --transit-gw\n"
              << std::flush;
    throw ProcessExit{2};
  }
}

namespace {

// Echo off on the terminal for as long as it lives.
class EchoOff {
 public:
  // Borrows `fd` and does not close it, so the object must be destroyed before the descriptor is
  // closed.
  explicit EchoOff(int fd) : fd_(fd) {
    // When the settings cannot be read, `active_` stays false and the destructor restores nothing,
    // since `saved_` then holds no real settings.
    active_ = ::tcgetattr(fd_, &saved_) == 0;
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the newline with echo off, so output after Enter starts on a fresh line.
    // TCSAFLUSH below also discards input typed before the prompt.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  // A copy would restore the terminal a second time, possibly after the descriptor was closed.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from `done`. On failure the rest
    // of the prompt is dropped without an error.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string askWithoutEcho(const std::string& prompt) {
  // Opening the terminal itself lets the prompt work when standard input or output is redirected.
  // O_NOCTTY keeps it from becoming the controlling terminal, and O_CLOEXEC keeps it out of
  // programs started later.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0)
    throw Error(
        "No terminal to ask for the controller password on; give it with "
        "--controller-password");
  std::string answer;
  // Tells a line finished with Enter from input that just ended; the inner block restores echo
  // before the terminal is closed.
  bool ended = false;
  {
    // The prompt bypasses std::cout, so buffered output must go out first to appear above it.
    std::cout << std::flush;
    // Echo goes off before the prompt shows, so nothing typed after it shows.
    EchoOff quiet(tty);
    writeAll(tty, prompt);
    char c = 0;
    while (::read(tty, &c, 1) == 1) {
      if (c == '\n' || c == '\r') {
        ended = true;
        break;
      }
      answer += c;
    }
  }
  ::close(tty);
  // Enter alone returns an empty password, and "abc" followed by end of input returns "abc". Only
  // end of input or a read failure before any character is an error.
  if (!ended && answer.empty()) throw Error("No controller password was entered");
  return answer;
}

namespace {

// record[key] of the controller's record of `gateway`; a record that lacks it,
// holds no value there or is no record at all stops the run before a change.
const Json& member(const Json& record, const std::string& gateway, const char* key) {
  // The result is a reference into `record`, which must outlive it.
  const Json* value = record.is_object() ? core::findMember(record, key) : nullptr;
  if (value != nullptr && !value->is_null()) return *value;
  throw Error("The controller's record of spoke gateway " + gateway + " has no '" + key +
              "'; nothing was changed");
}

std::string text(const Json& record, const std::string& gateway, const char* key) {
  // A name before :: is looked up among namespaces and types, so `text::` still means the
  // namespace inside a function called text.
  return text::str(member(record, gateway, key));
}

// "<cidr>" for a gateway without high performance, "<cidr>~~<zone>" with.
std::string subnetOf(const Json& record, const std::string& gateway, bool highPerf) {
  std::string subnet = text(record, gateway, "gw_subnet_cidr");
  if (highPerf) subnet += "~~" + text(record, gateway, "gw_zone");
  return subnet;
}

}  // namespace

std::string controllerPassword(const FullOptions& args) {
  if (given(args.controller_password)) return *args.controller_password;
  return askWithoutEcho("Enter Tessaro Controller Password: ");
}

SpokeGatewayPlan planReplacingExisting(const FullOptions& args, const ExistingGwInfo& existing) {
  const Json& gw = existing.existing_spoke_gw_info;
  const Json& ha = existing.existing_spoke_hagw_info;
  const std::string& name = existing.spoke_to_detach;
  // Used for error messages only; the HA values come from `ha`.
  const std::string haName = name + "-hagw";

  const std::string highPerf = text(gw, name, "high_perf");
  // The value decides the form of both subnets, so anything unexpected stops the run instead of
  // counting as "no".
  if (highPerf != "yes" && highPerf != "no")
    throw Error("The controller's record of spoke gateway " + name + " has high_perf '" + highPerf +
                "', neither 'yes' nor 'no'; nothing was changed");
  const bool hpe = highPerf == "yes";

  SpokeGatewayPlan plan;
  plan.account_name = text(gw, name, "account_name");
  plan.gw_name = text(gw, name, "gw_name");
  plan.gw_size = text(gw, name, "vpc_size");
  plan.public_subnet = subnetOf(gw, name, hpe);
  plan.ha_public_subnet = subnetOf(ha, haName, hpe);
  // --hpe can turn the mode on, but leaving it out does not turn it off for a gateway that already
  // had it.
  plan.insane_mode = (args.hpe || hpe) ? "on" : "off";
  // A non-empty option wins over the record. If neither has a domain, plan.domain stays unset and
  // the flow skips the association.
  if (given(args.network_domain)) {
    plan.domain = args.network_domain;
  } else if (const Json* domain = gw.is_object() ? core::findMember(gw, "domain") : nullptr;
             domain != nullptr && !domain->is_null()) {
    plan.domain = text::str(*domain);
  }
  plan.region = text(gw, name, "vpc_region");
  plan.transit_gw = given(args.transit_gw) ? args.transit_gw : existing.transit_to_detach_from;
  plan.vpc_id = text(gw, name, "vpc_id");
  return plan;
}

SpokeGatewayPlan planForGreenfield(const FullOptions& args, const std::string& eip,
                                   const std::string& ha_eip, const AzOfEip& azOf) {
  // Runs only with --hpe. Each subnet is paired with the EIP its gateway will get, and the zone
  // comes from the NAT gateway that held that EIP.
  auto withAz = [&](const std::string& subnet, const std::string& address) {
    const std::optional<std::string> az = azOf(address);
    // An unknown zone stops the run before the new gateway is requested, since the subnet text
    // would be incomplete.
    if (!az)
      throw Error("No NAT gateway backup holds the EIP " + address +
                  ", so the AZ of its gateway's subnet is unknown");
    return subnet + "~~" + *az;
  };

  SpokeGatewayPlan plan;
  // checkGreenfieldOptions has already required these options, so the "" fallback just avoids
  // reading an absent optional.
  plan.account_name = args.account_name.value_or("");
  plan.gw_name = args.spoke_gw_name.value_or("");
  plan.gw_size = args.spoke_gw_size.value_or("");
  // The HA gateway's AZ is looked up first, as its subnet comes first here.
  const std::string haSubnet = args.ha_public_subnet.value_or("");
  plan.ha_public_subnet = args.hpe ? withAz(haSubnet, ha_eip) : haSubnet;
  const std::string subnet = args.public_subnet.value_or("");
  plan.public_subnet = args.hpe ? withAz(subnet, eip) : subnet;
  plan.insane_mode = args.hpe ? "on" : "off";
  if (given(args.network_domain)) plan.domain = args.network_domain;
  plan.region = args.region;
  if (given(args.transit_gw)) plan.transit_gw = args.transit_gw;
  plan.vpc_id = args.vpc;
  return plan;
}

}  // namespace corvane::app

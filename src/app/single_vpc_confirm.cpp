// The operator's typed consent before the spoke gateway is attached.
#include <iostream>
#include <string>

#include "app/single_vpc_ec2.hpp"
#include "app/single_vpc_request.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

void prompt_attach_spoke(std::istream& in) {
  std::cout << "\n"
               "    Do you want to attach the spoke gateway to the transit gateway?\n"
               "    This will reprogram VPC route tables to direct traffic to the spoke gateway.\n"
               "    Only 'yes' will be accepted to confirm.\n"
               "    \n"
            << "Enter a value: " << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) {
    // End of input is no consent; end the prompt's line before saying so.
    std::cout << '\n';
    v1::printProgress({"Exiting"});
    throw ProcessExit{0};
  }
  if (answer == "yes") return;
  v1::printProgress({"Exiting"});
  throw ProcessExit{0};
}

}  // namespace corvane::app

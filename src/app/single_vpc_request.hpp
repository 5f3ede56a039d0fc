#pragma once
// The request form shared by the single-VPC controller calls, and their
// printed lines. Internal to the single-VPC controller calls.
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

#include "lib/zelphard_http.hpp"

namespace corvane::app::v1 {

// Prints the current date and time and the items, separated by single
// blanks; an item without a value shows as None.
void printProgress(std::initializer_list<std::optional<std::string>> items);

// CID, username, password and action, then the call's own fields.
lib::Form callForm(const std::string& CID, const std::string& username,
                   const std::string& password, const std::string& action,
                   std::initializer_list<lib::FormField> fields);

// A look-up: sends the form once as a POST and returns the `results` of the
// reply, whatever its HTTP status. A reply without them stops the step with
// an Error that names `what` (the action, and what it looked up), the HTTP
// status and the controller's reason (lib::noResultsText). Transport errors
// and a reply that is not JSON throw.
lib::Json lookUp(const std::string& url, const lib::Form& form, const std::string& what);

// The same look-up for a caller that has its own answer when the controller
// has none (a gateway it does not know): no value instead of the Error.
std::optional<lib::Json> lookUpIfAny(const std::string& url, const lib::Form& form);

// An action call: its progress line, the request, the reply line. True when
// the controller accepted the action. A request that got no answer raises
// its TransportError led by the action and gateway: "create_spoke_gw for
// spoke gateway gw1 got no answer from the controller: POST https://...".
bool sendAction(const std::string& url, const lib::Form& form,
                std::initializer_list<std::optional<std::string>> progress,
                std::chrono::milliseconds total);

}  // namespace corvane::app::v1

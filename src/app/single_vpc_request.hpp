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

// Sends the form once as a POST and decodes the reply whatever its HTTP
// status. Transport errors and a reply that is not JSON throw.
lib::Json sendCall(const std::string& url, const lib::Form& form,
                   std::chrono::milliseconds total = lib::kControllerRequestTimeout);

// `results` of a look-up's reply; KeyError when it has none.
lib::Json resultsOf(const lib::Json& reply);

// An action call: its progress line, the request, the reply line. True when
// the controller accepted the action.
bool sendAction(const std::string& url, const lib::Form& form,
                std::initializer_list<std::optional<std::string>> progress,
                std::chrono::milliseconds total);

}  // namespace corvane::app::v1

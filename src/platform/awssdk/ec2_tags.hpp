#pragma once
// EC2's rule for the tags of a request.
#include <nlohmann/json.hpp>

namespace corvane::aws {

// `tags` (a list of {Key, Value}) without the entries whose Key begins with
// "aws:" (case-sensitive): EC2 keeps those names for itself and refuses them
// in a request. The others keep their order and are passed on whole. No
// value gives an empty list; a value that is not a list is a TypeError.
nlohmann::ordered_json withoutAwsTags(const nlohmann::ordered_json& tags);

}  // namespace corvane::aws

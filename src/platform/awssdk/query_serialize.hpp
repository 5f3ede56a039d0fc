#pragma once
// Request parameters of the query and ec2 protocols, made from a record of
// named members the way the official SDKs take them (e.g. {"Filters":
// [{"Name": "vpc-id", "Values": ["vpc-1"]}]}), checked against the
// operation's input shape first.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/query_shapes.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

// Parameters that do not fit the input shape; nothing was sent. The text
// lists every problem found, one per line, after "Parameter validation
// failed:" (a missing required member, an unknown member with the valid
// names, a value of the wrong type).
class ParamValidationError : public Error {
 public:
  using Error::Error;
};

// The form parameters (without Action and Version, which the caller adds)
// in the order the record gives its members.
//   ec2 protocol: a member is sent under its queryName, else its locationName
//     with the first letter capitalised, else its member name; list items as
//     Name.1, Name.2 ...; an empty list sends nothing.
//   query protocol: a member under its locationName, else its name; list
//     items as Name.member.1 ... (Name.1 for flattened lists); an empty list
//     sends "Name=" with an empty value; maps as Name.entry.N.key/.value.
// Booleans as "true"/"false", numbers in decimal, time stamps (text in ISO
// 8601 or record form, or a number of seconds since 1970) in the request form
// of query_time.hpp.
// Throws ParamValidationError.
QueryParams serializeRequest(const ServiceModel& service, const OperationModel& op,
                             const nlohmann::ordered_json& params);

}  // namespace corvane::aws

#pragma once
// The logging configuration of the whole process, as a record in the form
// log::dictConfig takes. It is not applied here: the logging set-up
// (Common::initLogLocation, Common::initLogPerVpc) changes a few entries in
// place and applies the whole record, once for the main log and again for
// each per-VPC log.
#include <nlohmann/json.hpp>

namespace corvane::core::thrennel {

// The one record of the process. Changes made to it stay for the rest of
// the process (a reset of process state restores its first content).
nlohmann::ordered_json& logging_config();

}  // namespace corvane::core::thrennel

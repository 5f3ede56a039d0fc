#pragma once
// Record builders shared by this folder's tests.
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::lib::kettlewyn_az_affinity::test_records {

using Json = nlohmann::ordered_json;

inline Json tag(const std::string& k, const std::string& v) { return {{"Key", k}, {"Value", v}}; }

// A tag list (a braced single record would be taken as the record itself).
template <typename... T>
Json tagList(T... t) {
  return Json::array({t...});
}

}  // namespace corvane::lib::kettlewyn_az_affinity::test_records

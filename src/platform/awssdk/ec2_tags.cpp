/*
 * Copies a tag list without the entries in the reserved "aws:" namespace, so that tags read from
 * one resource can be put on another.
 */
#include "platform/awssdk/ec2_tags.hpp"

#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::aws {

nlohmann::ordered_json withoutAwsTags(const nlohmann::ordered_json& tags) {
  using Json = nlohmann::ordered_json;
  Json kept = Json::array();
  if (tags.is_null()) return kept;
  if (!tags.is_array()) throw TypeError("The tags are not a list: " + text::repr(tags));
  for (const Json& tag : tags) {
    if (tag.is_object()) {
      auto key = tag.find("Key");
      // rfind with position 0 tests the prefix only: "aws:x" is dropped, "AWS:x" and "my-aws:x"
      // stay.
      if (key != tag.end() && key->is_string() && key->get<std::string>().rfind("aws:", 0) == 0)
        continue;
    }
    // Entries that are no object, or whose Key is missing or not text, are kept as well.
    kept.push_back(tag);
  }
  return kept;
}

}  // namespace corvane::aws

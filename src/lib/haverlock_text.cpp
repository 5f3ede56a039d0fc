/*
 * Builds a JSON array from the texts so that text::repr does the quoting and separators.
 */
#include "lib/haverlock_text.hpp"

#include "platform/text/json_text.hpp"

namespace corvane::lib::haverlock_text {

std::string printedList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return text::repr(list);
}

}  // namespace corvane::lib::haverlock_text

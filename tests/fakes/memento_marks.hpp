#pragma once
// The begin marks of memento.json records, as the tests read them: a record
// whose "CmdBegin" is true begins a command (the first memento a command
// appended). One counting rule for every fixture: a position is the
// record's index in the memento.json list, from 0. A record without a
// boolean "CmdBegin" throws (nlohmann's out_of_range or type_error), so a
// damaged record fails the test instead of counting as unmarked.
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::fakes {

// The positions (from 0) of the records that begin a command.
inline std::vector<std::size_t> beginMarks(const nlohmann::ordered_json& mementos) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < mementos.size(); ++i)
    if (mementos[i].at("CmdBegin").get<bool>()) out.push_back(i);
  return out;
}

// Each record's mark, in list order: true where it begins a command.
inline std::vector<bool> beginFlags(const nlohmann::ordered_json& mementos) {
  std::vector<bool> out;
  for (const auto& m : mementos) out.push_back(m.at("CmdBegin").get<bool>());
  return out;
}

}  // namespace corvane::fakes

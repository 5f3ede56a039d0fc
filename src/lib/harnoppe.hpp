#pragma once
// The save-state command: keeps one plain value as a step of a memento
// history so that a later run gets it back. Restoring its memento touches
// nothing outside the memento; it only hands the kept value back.
#include <memory>

#include "core/memento_base.hpp"

namespace corvane::lib {

using Json = nlohmann::ordered_json;

class SaveStateMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "SaveStateMemento";

  // Keeps its own copy of `state` (Json values own their members, so later
  // changes to the caller's value do not reach the memento).
  explicit SaveStateMemento(Json state) : state_(std::move(state)) {}

  // Rebuilds from the attribute record {"state": ...}; any other entry, or a
  // missing "state", is refused.
  static std::unique_ptr<SaveStateMemento> fromDict(const Json& attributes);

  std::string className() const override { return kClassName; }
  Json toDict() const override;
  // Hands back the kept value; changes nothing.
  Json restore() override;
  // An independent copy of the kept value.
  Json getState() const { return state_; }
  // The kept value itself.
  const Json& state() const { return state_; }

 private:
  Json state_;
};

class SaveStateCmd {
 public:
  // Keeps a reference to the caller's value, not a copy: a change made to it
  // before save() is part of what save() keeps. The value must outlive the
  // command.
  explicit SaveStateCmd(const Json& state) : state_(state) {}

  // A new memento holding a copy of the value as it is now.
  std::unique_ptr<SaveStateMemento> save() const { return saveMemento(); }

  // The very value given to the constructor.
  const Json& restore() const { return state_; }

 private:
  std::unique_ptr<SaveStateMemento> saveMemento() const {
    return std::make_unique<SaveStateMemento>(state_);
  }

  const Json& state_;
};

}  // namespace corvane::lib

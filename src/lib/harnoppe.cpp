#include "lib/harnoppe.hpp"

namespace corvane::lib {

std::unique_ptr<SaveStateMemento> SaveStateMemento::fromDict(const Json& attributes) {
  core::MementoArgs args(kClassName, attributes);
  auto state = args.take("state");
  args.finish();
  return std::make_unique<SaveStateMemento>(std::move(state));
}

Json SaveStateMemento::toDict() const {
  Json record = Json::object();
  record["state"] = state_;
  return record;
}

Json SaveStateMemento::restore() {
  // Restoring goes through a command on the kept value, as saving did; the
  // result is the memento's own value.
  SaveStateCmd cmd(state_);
  return cmd.restore();
}

}  // namespace corvane::lib

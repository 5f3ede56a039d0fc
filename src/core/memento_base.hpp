#pragma once
// Base of every memento (the record of one performed, undoable step) and the
// registry through which a stored memento is rebuilt from its class name and
// attribute record.
//
// It lives in core because the mementos of the library modules (src/lib)
// derive from it, and includes run platform -> core -> lib -> commands -> app.
// commands/memento.hpp hands the same names out as corvane::commands::Memento
// and so on, together with the registration of every memento class.
// Header-only: the registry lives in a function-local static of an inline
// function, so the whole process shares one.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"
#include "core/undo_plan.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::core {

using Json = nlohmann::ordered_json;

class Memento {
 public:
  virtual ~Memento() = default;

  // The unqualified class name under which the class is registered and under
  // which memento.json stores it ("SaveStateMemento").
  virtual std::string className() const = 0;

  // The attribute record: one entry per constructor parameter, under its
  // name, holding plain JSON values. Rebuilding from it gives an equivalent
  // memento.
  virtual Json toDict() const = 0;

  // Undoes the step that produced the memento. What it needs from AWS or the
  // controller comes from process-wide state, never from arguments. Only the
  // save-state memento hands back a value; every other one returns null.
  //
  // The contract every memento keeps: restore() returns only when the undo
  // is done, either carried out now or found already done in AWS and at the
  // controller (a re-run after a revert killed half-way). Whatever keeps it
  // from the undo (a backup file missing or unreadable, a stored folder or
  // name it refuses, a resource it cannot find, a refusal by AWS or the
  // controller, a gateway of another VPC) it raises, with a text that names
  // the reason. Its caller keeps the record, and every older one, so that a
  // later revert, once the cause is cleared, undoes it. A restore never logs
  // a failure and returns as if it had succeeded.
  virtual Json restore() = 0;

  // Adds to `plan` what restore() will do that the VPC's routes depend on
  // (a gateway it removes, a snapshot it puts routes back from, a NAT
  // gateway it makes again), changing nothing and sending no request. A
  // revert gathers this from every record it is about to undo, and checks
  // the whole against the VPC's live routes before the first undo, so that
  // nothing which carries traffic goes while the routes it carries cannot
  // be put back. It raises as restore() would when a stored folder or name
  // is refused. Adds nothing unless a class says otherwise.
  virtual void addToUndoPlan(UndoPlan& plan) const { (void)plan; }

  // Runs once the record has left memento.json (the file saved without it):
  // removes what only the undo needed, such as a route-table snapshot folder.
  // Kept apart from restore() so that a process killed between the undo and
  // the save finds, on the next --revert, everything restore() reads. It
  // never raises (a failure is an Alert line): the record is gone already.
  // A kill before it leaves only a left-over that the next undo of the same
  // kind clears. Does nothing unless a class says otherwise.
  virtual void afterUndone() {}

  // Builds a memento from its attribute record.
  using Factory = std::function<std::unique_ptr<Memento>(const Json& attributes)>;

  // The registry: class name -> factory. Empty at start; one per process.
  static std::map<std::string, Factory>& class_map() {
    static std::map<std::string, Factory> map;
    static const bool hooked = [] {
      registerResetHook("corvane.commands.memento.class_map", [] { map.clear(); });
      return true;
    }();
    (void)hooked;
    return map;
  }

  // Enters a class under its name; an earlier entry of that name is replaced
  // without a message.
  static void register_class(const std::string& name, Factory factory) {
    class_map()[name] = std::move(factory);
  }

  // Rebuilds a stored memento. Throws KeyError(classname) when no class of
  // that name is registered, and the factory's error when the attributes do
  // not fit the class's constructor.
  static std::unique_ptr<Memento> rebuild(const std::string& classname, const Json& attributes) {
    auto& map = class_map();
    auto it = map.find(classname);
    if (it == map.end()) throw KeyError(classname);
    return it->second(attributes);
  }
};

// Registers memento class M, which provides
//   static constexpr const char* kClassName;
//   static std::unique_ptr<M> fromDict(const Json& attributes);
template <class M>
void registerMemento() {
  Memento::register_class(M::kClassName, [](const Json& attributes) -> std::unique_ptr<Memento> {
    return M::fromDict(attributes);
  });
}

// Takes a memento's constructor arguments out of its attribute record, the
// way a constructor with named parameters would: a required parameter that is
// absent and an entry no parameter takes are both refused with a TypeError
// naming the class and the entry.
//
//   MementoArgs args("SpokeResizeMemento", attributes);
//   auto name = args.take("gw_name");
//   auto size = args.take("size", nullptr);   // default when absent
//   auto tag = args.takeText("tag");           // must be text
//   args.finish();                             // refuses leftover entries
class MementoArgs {
 public:
  MementoArgs(std::string className, const Json& attributes)
      : className_(std::move(className)), attributes_(attributes) {
    if (!attributes_.is_object())
      throw TypeError(className_ + ": the attribute record is not a JSON object");
  }

  Json take(const std::string& name) {
    auto it = attributes_.find(name);
    if (it == attributes_.end())
      throw TypeError(className_ + ": missing required attribute '" + name + "'");
    taken_.push_back(name);
    return *it;
  }

  Json take(const std::string& name, Json defaultValue) {
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return defaultValue;
    taken_.push_back(name);
    return *it;
  }

  // take(name) for an attribute that must be text: a value of any other
  // kind is refused with TypeError "<class>: '<name>' is not a text".
  std::string takeText(const std::string& name) { return textOf(name, take(name)); }

  // The same with `absent` when the record has no such attribute.
  std::string takeText(const std::string& name, const std::string& absent) {
    return textOf(name, take(name, Json(absent)));
  }

  void finish() const {
    for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
      bool known = false;
      for (const auto& t : taken_) known = known || t == it.key();
      if (!known)
        throw TypeError(className_ + ": unexpected attribute '" + it.key() + "'");
    }
  }

 private:
  std::string textOf(const std::string& name, const Json& value) const {
    if (!value.is_string()) throw TypeError(className_ + ": '" + name + "' is not a text");
    return value.get<std::string>();
  }

  std::string className_;
  const Json& attributes_;
  std::vector<std::string> taken_;
};

}  // namespace corvane::core

#pragma once
// Base of the library commands that do one piece of work and can reverse it.
// A derived command must define both operations; leaving either one out
// makes the class abstract, so no object of it can be created. It lives in
// core because library commands derive from it; commands/ismordan.hpp hands
// it out under the command layer's name.

namespace corvane::core {

class AbstractCommand {
 public:
  virtual ~AbstractCommand() = default;

  // The command's work.
  virtual void execute() = 0;
  // The reversal of that work.
  virtual void undo() = 0;
};

}  // namespace corvane::core

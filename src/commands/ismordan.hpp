#pragma once
// Base of the library commands that do one piece of work and can reverse it.
// A derived command must define both operations; leaving either one out
// makes the class abstract, so no object of it can be created.

namespace corvane::commands {

class AbstractCommand {
 public:
  virtual ~AbstractCommand() = default;

  // The command's work.
  virtual void execute() = 0;
  // The reversal of that work.
  virtual void undo() = 0;
};

}  // namespace corvane::commands

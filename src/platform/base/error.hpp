#pragma once
// The error model of the whole program.
//
// Ordinary failures are exceptions derived from corvane::Error; their what()
// is exactly the text a user sees. A request to end the process is a
// ProcessExit, which deliberately does NOT derive from std::exception so that
// no `catch (const std::exception&)` (or catch of Error) anywhere swallows it;
// only main() catches it.
#include <stdexcept>
#include <string>

namespace corvane {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A required key of a record is absent; the text names the key the way a
// Python KeyError prints it: the key in single quotes.
class KeyError : public Error {
 public:
  explicit KeyError(const std::string& key) : Error("'" + key + "'"), key_(key) {}
  // The same absent key, told in a sentence of the caller's.
  KeyError(const std::string& key, const std::string& message) : Error(message), key_(key) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class IndexError : public Error {
 public:
  using Error::Error;
};

class TypeError : public Error {
 public:
  using Error::Error;
};

class ValueError : public Error {
 public:
  using Error::Error;
};

// A local file or folder could not be read, written or created; the text
// names the path and the system's reason.
class OSError : public Error {
 public:
  using Error::Error;
};

// Ends the process with `status`. Thrown by code that must stop the run
// (an orderly stop); caught only by main(), which flushes and exits.
struct ProcessExit {
  int status;
};

}  // namespace corvane

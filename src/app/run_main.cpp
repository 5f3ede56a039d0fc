/*
 * Calls the body once under handlers that each settle on one status, then flushes both streams on
 * the single way out; kindOf supplies the class name for the error line.
 */
#include "app/run_main.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

// "corvane::KeyError" -> "KeyError".
std::string kindOf(const std::exception& e) {
  // Through a reference to a polymorphic type, typeid gives the thrown class, not std::exception.
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

int runMain(const std::function<void()>& body, std::ostream& out, std::ostream& err) {
  int status = 0;
  try {
    body();
  } catch (const ProcessExit& e) {
    status = e.status;
  } catch (const std::exception& e) {
    // Flushed before the error is written, so that the body's earlier output comes first when both
    // streams share a terminal.
    out.flush();
    err << kindOf(e) << ": " << e.what() << "\n";
    status = 1;
  } catch (...) {
    out.flush();
    err << "Error: unknown failure\n";
    status = 1;
  }
  out.flush();
  err.flush();
  return status;
}

}  // namespace corvane::app

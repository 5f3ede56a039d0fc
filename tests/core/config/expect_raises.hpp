#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

namespace corvane::core {

// Expects `fn` to raise an error of exactly the kind E (not a kind derived
// from it) whose text is `message`.
template <typename E>
void expectRaises(const std::function<void()>& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no error; expected " << message;
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "raised a more specific kind: " << e.what();
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace corvane::core

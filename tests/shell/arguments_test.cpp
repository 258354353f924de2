// The shell's own refusals for command arguments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/arguments.h"

namespace brm::shell {
namespace {

// Checks that bool_argument and string_argument read typed keys from an invocation's JSON
// arguments, and that each refusal names both the command and the key. invocation_with builds an
// Invocation for the command set_input from a JSON text, keeping the parsed arguments in a shared
// const json. Because of that, every expected message below starts with "Command set_input".
Invocation invocation_with(std::string_view args) {
  return Invocation{"set_input", std::make_shared<const nlohmann::json>(nlohmann::json::parse(args)), {}};
}

TEST(Arguments, ReadsTypedKeysAndNamesTheCommandAndKeyWhenRefusing) {
  auto good = invocation_with(R"({"enabled":true,"side":"left","extra":[1]})");
  EXPECT_EQ(bool_argument(good, "enabled"), true);
  EXPECT_EQ(string_argument(good, "side"), "left");

  struct Case {
    const char* args;
    bool boolean;  // which reader
    const char* key;
    const char* text;
  };
  for (const auto& c : {
           Case{R"({"side":"left"})", true, "enabled", "Command set_input: argument enabled is missing"},
           Case{R"({"enabled":"true"})", true, "enabled", "Command set_input: argument enabled must be true or false"},
           Case{R"({"enabled":1})", true, "enabled", "Command set_input: argument enabled must be true or false"},
           Case{R"({"enabled":true})", false, "side", "Command set_input: argument side is missing"},
           Case{R"({"side":null})", false, "side", "Command set_input: argument side must be a string"},
       }) {
    SCOPED_TRACE(c.args);
    auto invocation = invocation_with(c.args);
    // Every case is built to fail, so .error() is read at once. The boolean field picks which
    // reader runs: true for bool_argument, false for string_argument.
    const Error error = c.boolean ? bool_argument(invocation, c.key).error() : string_argument(invocation, c.key).error();
    EXPECT_EQ(error, c.text);
  }
}

}  // namespace
}  // namespace brm::shell

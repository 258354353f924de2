#include "network/discovery/device_name.h"

#include <gtest/gtest.h>

#include <string>

namespace brm::discovery {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct NameCase {
  std::string name;
  bool valid;
};

TEST(DeviceName, FollowsTheRule) {
  const NameCase cases[] = {
      {"DESK-PC", true},
      {"  Laptop ", true},                         // white space inside the limits is kept and fine
      {"A\xC2\xA0" "B", true},                     // no-break space between visible characters
      {"\xE2\x80\x8B", true},                      // U+200B is not White_Space
      {"\xEF\xBB\xBF", true},                      // nor is U+FEFF
      {repeat("a", 80), true},
      {repeat("a", 81), false},
      {repeat("\xC3\xA9", 80), true},              // 80 code points of two bytes
      {repeat("\xF0\x9F\x98\x80", 80), true},      // 80 code points of four bytes
      {repeat("\xF0\x9F\x98\x80", 81), false},
      {repeat(" ", 79) + "a", true},               // white space counts toward the 80
      {repeat(" ", 80) + "a", false},
      {"", false},
      {"   ", false},
      {"\xC2\xA0", false},                         // U+00A0 alone
      {"\xE3\x80\x80", false},                     // U+3000 alone
      {" \xE2\x80\x83\xE1\x9A\x80\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F ", false},
      {"PC\t1", false},
      {std::string("PC\0", 3), false},
      {"PC\x1F", false},
      {"PC\x7F", false},
      {"PC\xC2\x85", false},                       // U+0085
      {"PC\xC2\x9F", false},                       // U+009F
      {"PC\xC2\xA0", true},                        // U+00A0 follows the control range
      {"PC\xC3", false},                           // truncated UTF-8
      {"PC\xC0\xAF", false},                       // overlong UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_device_name(c.name), c.valid) << testing::PrintToString(c.name);
}

TEST(DeviceId, IsBrmAndSixtyFourLowerCaseHexDigits) {
  const std::string digits = repeat("0123456789abcdef", 4);
  const NameCase cases[] = {
      {"brm_" + digits, true},
      {"brm_" + repeat("f", 64), true},
      {"brm_" + digits.substr(1), false},          // 63 digits
      {"brm_" + digits + "0", false},              // 65 digits
      {"brm_" + repeat("A", 64), false},           // upper-case digits
      {"brm_" + digits.substr(1) + "g", false},
      {"BRM_" + digits, false},
      {"brm-" + digits, false},
      {"brm_" + digits.substr(1) + " ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_device_id(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace brm::discovery

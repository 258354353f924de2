/*
 * Checks that write_json_compact turns an ordered_json value into exact compact bytes in key
 * insertion order and refuses text that is not valid UTF-8. Quotes, newlines and control
 * characters below 0x20 are escaped, while 0x7f and multibyte UTF-8 pass through unchanged. The
 * output is parsed back with parse_json_strict and read through RecordReader.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace brm::base {
namespace {

using nlohmann::ordered_json;

TEST(WriteJsonCompact, WritesExactBytesInInsertionOrder) {
  ordered_json value{{"version", 1},
                     {"peer", {{"id", "brm_0a"}, {"name", "Zoë's \"PC\"\n\x1f\x7f"}}},
                     {"sha256", nullptr},
                     {"on", false},
                     {"size", std::numeric_limits<std::uint64_t>::max()},
                     {"list", {"a", "€"}},
                     {"empty", ordered_json::object()}};
  auto text = write_json_compact(value);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"version\":1,\"peer\":{\"id\":\"brm_0a\",\"name\":\"Zo\xC3\xAB's \\\"PC\\\"\\n\\u001f\x7f\"},"
            "\"sha256\":null,\"on\":false,\"size\":18446744073709551615,\"list\":[\"a\",\"\xE2\x82\xAC\"],"
            "\"empty\":{}}");
}

TEST(WriteJsonCompact, RefusesInvalidUtf8AndRoundTrips) {
  // A lead byte 0xC3 with nothing after it is ill-formed, so no text is returned at all.
  EXPECT_FALSE(write_json_compact(ordered_json{{"name", "bad \xC3"}}).has_value());

  ordered_json value{{"z", "Zoë"}, {"a", {1, 2}}};
  auto text = write_json_compact(value);
  ASSERT_TRUE(text);
  auto parsed = parse_json_strict(*text);
  ASSERT_TRUE(parsed);
  auto record = RecordReader::open(*parsed, exact_record({"z", "a"}, UnknownKeys::refuse));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get<std::string>("z").value(), "Zoë");
}

}  // namespace
}  // namespace brm::base

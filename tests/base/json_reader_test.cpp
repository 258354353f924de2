/*
 * Checks parse_json_strict and RecordReader. The parser must accept only plain JSON: no repeated
 * keys at any depth, no comments, BOM, bad UTF-8 or trailing text, and it must survive very deep
 * nesting. RecordReader::open checks a parsed value against a RecordShape, accepting either an
 * object keyed by name or an array in the shape's key order. Typed getters then read fields with
 * range checks and no coercion, and some failure reasons are matched word for word.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace brm::base {
namespace {

using nlohmann::json;

// One input text and whether parse_json_strict must accept it.
struct ParseCase {
  std::string text;
  bool accepted;
};

TEST(ParseJsonStrict, AcceptsPlainJsonAndRefusesEverythingElse) {
  const ParseCase cases[] = {
      {R"({"a":1,"a":2})", false},                     // repeated key at the top
      {R"({"a":{"b":1,"c":2,"b":1}})", false},         // repeated key nested in an object
      {R"({"a":[{"k":1},{"k":2,"k":2}]})", false},     // repeated key nested in an array
      {R"({"a":null,"a":null})", false},               // repeated even with equal values
      {R"([{"k":1},{"k":1}])", true},                  // same key in two objects
      {R"({"a":1,"b":{"a":1}})", true},                // same key at two levels
      {" \t\r\n{\"a\":1} \t\r\n", true},               // JSON white space around the value
      {R"({"a":1} x)", false},                         // text after the value
      {R"({"a":1}{})", false},                         // a second value
      {"", false},
      {"\xEF\xBB\xBF{}", false},                       // byte order mark
      {R"({"a":1 /* note */})", false},                // comments
      {"[1,]", false},                                 // trailing comma
      {"\"\xC0\xAF\"", false},                         // overlong UTF-8 in a string
      {R"("\ud800")", false},                          // lone surrogate escape
      {R"("\ud83d\ude00")", true},                     // surrogate pair escape
      {"\"\xC3\xA9\"", true},
  };
  for (const auto& c : cases) {
    auto value = parse_json_strict(c.text);
    EXPECT_EQ(value.has_value(), c.accepted) << c.text;
    if (!value) {
      // Every refusal must carry a non-empty reason.
      EXPECT_FALSE(value.error().reason.empty());
    }
  }
  // The reason names the repeated key even when it sits inside a nested object.
  EXPECT_NE(parse_json_strict(R"({"x":{"port":1,"port":2}})").error().reason.find("`port` is given twice"),
            std::string::npos);
}

TEST(ParseJsonStrict, SurvivesDeepNesting) {
  // Outside input decides the depth; neither parsing nor destroying may recurse on it.
  const std::size_t depth = 200000;
  // 200000 matched brackets are valid; the same brackets left unclosed must fail without crashing.
  EXPECT_TRUE(parse_json_strict(std::string(depth, '[') + std::string(depth, ']')).has_value());
  EXPECT_FALSE(parse_json_strict(std::string(depth, '[')).has_value());
}

// Shapes like the program's records: an exact record with small integers, a
// lenient one with optional trailing keys, and a nested one.
const RecordShape advert = exact_record({"kind", "protocol", "device_id", "device_name", "port"}, UnknownKeys::refuse);
// As the tests below show, the first 2 keys are required and the third is optional, and unknown
// keys are skipped rather than refused.
const RecordShape prefs{{"edgeFlash", "crossingFeel", "edgeEffect"}, 2, UnknownKeys::skip};
const RecordShape peer = exact_record({"id", "name"}, UnknownKeys::refuse);
// The `peer` field holds a nested record, read with get_record against the peer shape.
const RecordShape trust = exact_record({"version", "peer"}, UnknownKeys::refuse);

TEST(RecordReader, ReadsObjectAndArrayFormAlike) {
  // The object lists its keys out of order and the array gives them in the shape's order; both
  // must read the same.
  for (const char* text : {R"({"port":7,"device_name":"Desk","kind":"DISCOVER","protocol":1,"device_id":"brm_1"})",
                           R"(["DISCOVER",1,"brm_1","Desk",7])"}) {
    json value = *parse_json_strict(text);
    auto record = RecordReader::open(value, advert);
    ASSERT_TRUE(record) << text << ": " << record.error().reason;
    EXPECT_EQ(record->get<std::string>("kind").value(), "DISCOVER");
    // Types and ranges are checked at each get, not at open: protocol reads as uint8_t and port as
    // uint16_t.
    EXPECT_EQ(record->get<std::uint8_t>("protocol").value(), 1);
    EXPECT_EQ(record->get<std::string>("device_name").value(), "Desk");
    EXPECT_EQ(record->get<std::uint16_t>("port").value(), 7);
  }
}

struct ShapeCase {
  const char* text;
  bool accepted;
};

TEST(RecordReader, RefusesWrongShapes) {
  // The exact shape needs every key present and no others, and an array of exactly five.
  const ShapeCase exact[] = {
      {R"({"kind":"D","protocol":1,"device_id":"i","device_name":"n","port":7,"extra":0})", false},
      {R"({"kind":"D","protocol":1,"device_id":"i","device_name":"n"})", false},  // missing key
      {R"(["D",1,"i","n"])", false},                                                // array too short
      {R"(["D",1,"i","n",7,8])", false},                                            // array too long
      {R"("DISCOVER")", false},
      {"null", false},
  };
  for (const auto& c : exact) {
    json value = *parse_json_strict(c.text);
    EXPECT_EQ(RecordReader::open(value, advert).has_value(), c.accepted) << c.text;
  }
  // For the lenient shape, an unknown object key is skipped along with whatever it holds, but an
  // array longer than three keys is refused.
  const ShapeCase lenient[] = {
      {R"({"edgeFlash":true,"crossingFeel":"x","other":{"deep":[1,{"a":null}]}})", true},  // skipped with its value
      {R"({"edgeFlash":true})", false},                                                     // required key missing
      {R"({"crossingFeel":"x","edgeEffect":"y"})", false},
      {R"([true,"x"])", true},
      {R"([true,"x","y"])", true},
      {R"([true])", false},
      {R"([true,"x","y","z"])", false},
  };
  for (const auto& c : lenient) {
    json value = *parse_json_strict(c.text);
    EXPECT_EQ(RecordReader::open(value, prefs).has_value(), c.accepted) << c.text;
  }
  json unknown = *parse_json_strict(R"({"kind":"D","protocol":1,"device_id":"i","device_name":"n","port":7,"extra":0})");
  // The reason names the unknown key.
  EXPECT_EQ(RecordReader::open(unknown, advert).error().reason, "unknown key `extra`");
}

TEST(RecordReader, OptionalKeysAreAbsentNotDefaulted) {
  json value = *parse_json_strict(R"({"crossingFeel":"balanced","edgeFlash":false})");
  auto record = RecordReader::open(value, prefs);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has("edgeEffect"));
  // For a missing optional key, get_if_present gives nullopt while get fails.
  EXPECT_EQ(record->get_if_present<std::string>("edgeEffect").value(), std::nullopt);
  EXPECT_FALSE(record->get<std::string>("edgeEffect").has_value());
  EXPECT_EQ(record->get_if_present<bool>("edgeFlash").value(), false);
  // A present key of the wrong type is an error, not "absent".
  json wrong = *parse_json_strict(R"({"crossingFeel":"balanced","edgeFlash":false,"edgeEffect":3})");
  // open succeeds, but a present edgeEffect holding a number makes get_if_present fail instead of
  // reading as absent.
  EXPECT_FALSE(RecordReader::open(wrong, prefs)->get_if_present<std::string>("edgeEffect").has_value());
  // All keys optional: the empty array and object both read.
  const RecordShape all_optional{{"inputEnabled", "clipboardEnabled"}, 0, UnknownKeys::skip};
  for (const char* text : {"[]", "{}", "[true]"}) {
    json empty = *parse_json_strict(text);
    EXPECT_TRUE(RecordReader::open(empty, all_optional).has_value()) << text;
  }
}

struct ValueCase {
  const char* json_text;
  bool accepted;
};

TEST(RecordReader, IntegersAreCheckedNeverNarrowedOrCoerced) {
  // Each text fills the port slot of an otherwise valid advert array; only integers from 0 to
  // 65535, written without fraction or exponent, pass.
  const ValueCase port_cases[] = {
      {"0", true},     {"65535", true}, {"65536", false}, {"-1", false},  {"1.0", false},
      {"1e2", false},  {"true", false}, {"\"7\"", false}, {"null", false}, {"[7]", false},
  };
  for (const auto& c : port_cases) {
    // open never fails here, because the port's type is checked only at get.
    json value = json::array({"D", 1, "i", "n", *parse_json_strict(c.json_text)});
    EXPECT_EQ(RecordReader::open(value, advert)->get<std::uint16_t>("port").has_value(), c.accepted) << c.json_text;
  }
  const ValueCase u64_cases[] = {
      {"18446744073709551615", true}, {"18446744073709551616", false}, {"-0", true}, {"-9223372036854775808", false},
  };
  for (const auto& c : u64_cases) {
    json value = json::array({"D", *parse_json_strict(c.json_text)});
    const RecordShape shape = exact_record({"k", "n"}, UnknownKeys::refuse);
    EXPECT_EQ(RecordReader::open(value, shape)->get<std::uint64_t>("n").has_value(), c.accepted) << c.json_text;
  }
  json value = *parse_json_strict(R"(["D",256,"i","n",7])");
  // 256 is one past the uint8_t range, and the reason text is fixed.
  EXPECT_EQ(RecordReader::open(value, advert)->get<std::uint8_t>("protocol").error().reason,
            "`protocol` must be an integer from 0 to 255");
  json negative = *parse_json_strict(R"(["D",-5,"i","n",7])");
  const RecordShape signed_shape = exact_record({"a", "b", "c", "d", "e"}, UnknownKeys::refuse);
  // The same -5 reads as int32_t, but a number never reads as a bool.
  EXPECT_EQ(RecordReader::open(negative, signed_shape)->get<std::int32_t>("b").value(), -5);
  EXPECT_FALSE(RecordReader::open(negative, signed_shape)->get<bool>("b").has_value());  // a number is not a bool
}

TEST(RecordReader, ReadsNestedRecordsInEitherForm) {
  // Three layouts: both levels as objects, both as arrays, and an object holding an array.
  for (const char* text : {R"({"version":1,"peer":{"name":"Zoë","id":"brm_1"}})", R"([1,["brm_1","Zoë"]])",
                           R"({"peer":["brm_1","Zoë"],"version":1})"}) {
    json value = *parse_json_strict(text);
    auto outer = RecordReader::open(value, trust);
    ASSERT_TRUE(outer) << text;
    auto inner = outer->get_record("peer", peer);
    ASSERT_TRUE(inner) << text;
    EXPECT_EQ(inner->get<std::string>("name").value(), "Zoë");
  }
  json extra = *parse_json_strict(R"({"version":1,"peer":{"id":"brm_1","name":"n","x":1}})");
  // An error inside the nested record is prefixed with the outer key.
  EXPECT_EQ(RecordReader::open(extra, trust)->get_record("peer", peer).error().reason, "in `peer`: unknown key `x`");
}

TEST(RecordReader, ReadsListsAndNullableValues) {
  // sha256 may be null or a string, and get_nullable tells the two apart.
  const RecordShape entry = exact_record({"relative_path", "kind", "size", "sha256"}, UnknownKeys::refuse);
  const RecordShape manifest = exact_record({"top_level", "entries"}, UnknownKeys::refuse);
  json value = *parse_json_strict(
      R"({"top_level":["a","b"],"entries":[{"relative_path":"a","kind":"file","size":3,"sha256":null},["b","file",0,"ff"]]})");
  auto record = RecordReader::open(value, manifest);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->get_list<std::string>("top_level").value(), (std::vector<std::string>{"a", "b"}));
  // get_array returns the raw array, and each element is then opened with the entry shape on its
  // own.
  auto entries = record->get_array("entries");
  ASSERT_TRUE(entries);
  ASSERT_EQ((*entries)->size(), 2u);
  auto first = RecordReader::open((**entries)[0], entry);
  auto second = RecordReader::open((**entries)[1], entry);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get_nullable<std::string>("sha256").value(), std::nullopt);
  EXPECT_EQ(second->get_nullable<std::string>("sha256").value(), "ff");
  // A list of strings does not read as uint64_t, and a string field does not read as an array.
  EXPECT_FALSE(record->get_list<std::uint64_t>("top_level").has_value());
  EXPECT_FALSE(first->get_array("kind").has_value());
}

}  // namespace
}  // namespace brm::base

// The strict JSON reader and the record reader on top of it.
#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::base;
  auto value = parse_json_strict(brm::fuzz::as_text(data, size));
  if (!value) return 0;
  // Whatever was accepted is valid JSON that reads back the same.
  auto again = parse_json_strict(value->dump());
  BRM_FUZZ_CHECK(again && *again == *value);

  static const RecordShape shapes[] = {
      exact_record({"a", "b"}, UnknownKeys::refuse),
      {{"a", "b", "c"}, 1, UnknownKeys::skip},
  };
  for (const auto& shape : shapes) {
    auto record = RecordReader::open(*value, shape);
    if (!record) continue;
    (void)record->get<std::string>("a");
    (void)record->get<std::uint16_t>("a");
    (void)record->get_if_present<bool>("b");
    (void)record->get_nullable<std::int64_t>("b");
    (void)record->get_list<std::string>("a");
    (void)record->get_record("a", shape);
  }
  return 0;
}

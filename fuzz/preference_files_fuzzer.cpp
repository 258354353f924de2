// The three preference readers on whatever a damaged file may hold: a default, never a failure.
#include "app/preferences.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::app;
  const auto path = brm::fuzz::input_file("preference.json", data, size);
  const auto crossing = load_crossing_preferences(path);
  BRM_FUZZ_CHECK(crossing_feel_from_word(crossing.crossing_feel) && edge_effect_from_word(crossing.edge_effect));
  BRM_FUZZ_CHECK(screen_side_from_word(load_side_preference(path)));
  (void)load_language_preference(path);
  return 0;
}

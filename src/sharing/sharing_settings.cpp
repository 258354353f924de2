/*
 * Keeps the two sharing switches in a JSON file and in memory, and applies them to the input and
 * clipboard services. SharingSettings::load reads the file once. update runs under the async
 * mutex: it builds the wanted pair, applies it, saves it, and only then adopts it. On failure it
 * applies and stores a fallback pair that keeps on only the switches that were on and stay
 * requested on.
 */
#include "sharing/sharing_settings.h"

#include <array>
#include <string_view>

#include "app/preference_file.h"
#include "base/atomic_file.h"

namespace brm::sharing {

namespace {

// Both values are bools, so no escaping is needed; {true, false} gives
// {"inputEnabled":true,"clipboardEnabled":false}.
std::string encode(SharingPair pair) {
  auto word = [](bool on) { return on ? "true" : "false"; };
  return std::string("{\"inputEnabled\":") + word(pair.input) + ",\"clipboardEnabled\":" + word(pair.clipboard) + "}";
}

std::string_view sentence(base::FileStep step) {
  switch (step) {
    case base::FileStep::no_parent: return "Settings path has no parent";
    case base::FileStep::create_folder: return "Cannot create sharing settings directory";
    case base::FileStep::create_temp: return "Cannot prepare sharing settings";
    case base::FileStep::write: return "Cannot write sharing settings";
    case base::FileStep::flush: return "Cannot finish sharing settings";
    // A failed move, or a target that exists, gets the general sentence below.
    case base::FileStep::move:
    case base::FileStep::target_exists: break;
  }
  return "Cannot save sharing settings";
}

}  // namespace

SharingPair load_sharing_preferences(const std::filesystem::path& path) {
  static constexpr std::array<app::detail::Field, 2> fields{{
      {"inputEnabled", true, false},
      {"clipboardEnabled", true, false},
  }};
  auto values = app::detail::read_record(path, fields);
  if (!values) return {};
  // An absent value counts as off.
  auto on = [](const std::optional<nlohmann::json>& value) { return value && value->get<bool>(); };
  return {on((*values)[0]), on((*values)[1])};
}

Outcome save_sharing_preferences(const std::filesystem::path& path, SharingPair pair) {
  auto saved = base::create_parent_folders(path);
  if (saved) saved = base::write_file_atomically(path, encode(pair));
  if (!saved) return std::unexpected(std::string(sentence(saved.error().step)));
  return {};
}

Task<Outcome> apply_sharing(SharingServices services, std::uint8_t side, SharingPair pair) {
  auto input = co_await services.set_input(pair.input, side);
  auto clipboard = co_await services.set_clipboard(pair.clipboard);
  // Both services were already asked before either answer is checked, so a failing input still
  // leaves the clipboard change applied.
  if (!input) co_return input;
  co_return clipboard;
}

std::shared_ptr<SharingSettings> SharingSettings::load(std::filesystem::path path) {
  const auto pair = load_sharing_preferences(path);
  return std::make_shared<SharingSettings>(std::move(path), pair);
}

Task<Outcome> SharingSettings::update(SharingServices services, std::uint8_t side,
                                      std::function<SharingPair(SharingPair)> rule) {
  auto guard = co_await mutex_.lock();
  const SharingPair old = pair_;
  const SharingPair wanted = rule(old);

  auto changed = co_await apply_sharing(services, side, wanted);
  // The file is written only after both services accept, so it never records a pair they refused.
  if (changed) changed = save_sharing_preferences(path_, wanted);
  if (changed) {
    pair_ = wanted;
    co_return Outcome{};
  }

  // Example: old {on, off} and wanted {off, on} give {off, off}; old {on, on} and wanted {on, off}
  // give {on, off}.
  const SharingPair fallback{old.input && wanted.input, old.clipboard && wanted.clipboard};
  const bool restored = (co_await apply_sharing(services, side, fallback)).has_value();
  // The stored pair takes the fallback even when restoring it failed.
  pair_ = fallback;
  // The file is rewritten only when the fallback differs from the old pair, and a failed save here
  // is ignored.
  if (fallback != old) (void)save_sharing_preferences(path_, fallback);
  if (restored) co_return std::unexpected(changed.error());
  co_return std::unexpected(changed.error() + "; sharing could not be fully restored");
}

}  // namespace brm::sharing

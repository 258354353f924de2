// The selection manifest as the receiving PC reads it: JSON text -> manifest -> the rules. What the
// reader accepts writes back to a text it reads as the same manifest, and the rules judge both alike.
#include "fuzz_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::files;
  auto manifest = manifest_from_json(brm::fuzz::as_text(data, size));
  if (!manifest) return 0;
  auto text = manifest_to_json(*manifest);
  BRM_FUZZ_CHECK(text.has_value());
  auto again = manifest_from_json(*text);
  BRM_FUZZ_CHECK(again && *again == *manifest);

  // Judged as from the device it names, so that every rule past the source is reached.
  const TransferResult verdict = validate_manifest(*manifest, manifest->source_device);
  BRM_FUZZ_CHECK(verdict == kTransferOk || verdict == kTransferInvalid);
  BRM_FUZZ_CHECK(validate_manifest(*again, again->source_device) == verdict);
  BRM_FUZZ_CHECK(validate_manifest(*manifest, manifest->source_device + "x") == kTransferInvalid);
  if (verdict != kTransferOk) return 0;
  std::uint64_t files = 0;
  for (const Entry& entry : manifest->entries) {
    BRM_FUZZ_CHECK(validate_relative_path(entry.relative_path));
    if (entry.kind == EntryKind::file) ++files;
  }
  BRM_FUZZ_CHECK(files == manifest->file_count);
  return 0;
}

// Transfer packages: the reader, the checks in their order, and the re-keying an import does
// (with and without the high-risk confirmation). A package that reads must be written in a
// form that reads back to the same package.

#include "fuzz_input.hpp"
#include "vessamond/transfer/import.hpp"
#include "vessamond/transfer/package.hpp"
#include "vessamond/transfer/validation.hpp"

namespace transfer = vessamond::transfer;
using namespace vessamond::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto package = transfer::parse_transfer_package(as_text(data, size));
  if (!package) return 0;
  const std::string written = transfer::serialize_transfer_package(*package);
  auto again = transfer::parse_transfer_package(written);
  if (!again) fail("written package does not read back", written);
  if (*again != *package) fail("written package reads back different", written);
  if (!transfer::validate_transfer_package(*package)) return 0;
  (void)transfer::import_transfer_contents(*package, false);
  auto imported = transfer::import_transfer_contents(std::move(*package), true);
  if (imported && !transfer::validate_transfer_package(*imported)) fail("re-keyed package fails its checks", written);
  return 0;
}

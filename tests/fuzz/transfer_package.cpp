// Transfer packages: the reader, the checks in their order, and the re-keying an import does
// (with and without the high-risk confirmation). A package that reads must be written in a
// form that reads back to the same package.

#include "fuzz_input.hpp"
#include "vessamond/desktop/transfer/transfer.hpp"

namespace desktop = vessamond::desktop;
using namespace vessamond::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto package = desktop::parse_transfer_package(as_text(data, size));
  if (!package) return 0;
  const std::string written = desktop::serialize_transfer_package(*package);
  auto again = desktop::parse_transfer_package(written);
  if (!again) fail("written package does not read back", written);
  if (*again != *package) fail("written package reads back different", written);
  if (!desktop::validate_transfer_package(*package)) return 0;
  (void)desktop::import_transfer_contents(*package, false);
  auto imported = desktop::import_transfer_contents(std::move(*package), true);
  if (imported && !desktop::validate_transfer_package(*imported)) fail("re-keyed package fails its checks", written);
  return 0;
}

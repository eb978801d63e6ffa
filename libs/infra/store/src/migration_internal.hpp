#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vessamond/store/script_store.hpp"
#include "vessamond/store/store_error.hpp"

namespace vessamond::store {

// Parses one stored document and externalises its inline scripts: the rewritten compact
// text, or none when nothing changed.
StoreResult<std::optional<std::string>> externalize_document_text(std::string_view text, const ScriptStore& scripts);

// Hands the name of an upgrade step that reached the disk to the hook, if one is set.
void upgrade_step(std::string_view step);

}  // namespace vessamond::store

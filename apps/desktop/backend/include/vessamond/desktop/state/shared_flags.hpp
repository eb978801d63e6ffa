#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/shell/registry.hpp"

namespace vessamond::desktop {

// A flag that a command sets and a running task reads between its steps.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// Flags by the id of what they stop (an execution, an AI request).
using FlagRegistry = SharedRegistry<std::map<Uuid, SharedFlag>>;

}  // namespace vessamond::desktop

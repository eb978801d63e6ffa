#pragma once

// A small record family declared the way every record of the system is declared.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vessamond/json/codec.hpp"

namespace example {

enum class Action { Continue, Stop, Retry };

struct Edge {
  std::string from;
  std::string to;
  std::optional<std::string> branch;
  bool operator==(const Edge&) const = default;
};

struct Policy {
  std::uint32_t max_attempts = 0;
  double delay = 0;
  Action action = Action::Continue;
  std::vector<Edge> edges;
  std::map<std::string, std::uint64_t, std::less<>> weights = {{"init", 1}};
  std::optional<std::uint64_t> limit;
  bool operator==(const Policy&) const = default;
};

// Defaulted fields in front of required ones.
struct Versioned {
  std::uint32_t version = 0;
  std::string name;
  std::vector<std::string> tags;
  std::string id;
  bool operator==(const Versioned&) const = default;
};

class Node {
 public:
  struct Start {
    bool operator==(const Start&) const = default;
  };
  struct Wait {
    std::uint64_t duration_ms = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Link {
    std::string target;
    Edge edge;
    bool operator==(const Link&) const = default;
  };
  using Variant = std::variant<Start, Wait, Link>;
  Variant value;
  bool operator==(const Node&) const = default;
};

// A record with a field read by a custom codec (an upper-cased string) and no unknown keys.
struct Strict {
  std::string name;
  bool operator==(const Strict&) const = default;
};

// A record with a member that is neither read nor written.
struct Cached {
  std::string name;
  std::uint32_t hits = 7;
  bool operator==(const Cached&) const = default;
};

// A record whose first fields are a shared run.
struct Labelled {
  std::string name;
  std::optional<std::string> owner;
  std::uint32_t size = 0;
  bool operator==(const Labelled&) const = default;
};

VESSAMOND_JSON_DECLARE(Action);
VESSAMOND_JSON_DECLARE(Edge);
VESSAMOND_JSON_DECLARE(Policy);
VESSAMOND_JSON_DECLARE(Versioned);
VESSAMOND_JSON_DECLARE(Node);
VESSAMOND_JSON_DECLARE(Strict);
VESSAMOND_JSON_DECLARE(Cached);
VESSAMOND_JSON_DECLARE(Labelled);

}  // namespace example

/*
 * Describes how each example type maps to JSON. The overloads of json_descriptor differ only in
 * their tag type, and each lists keys, member pointers and what happens when a field is missing.
 * The order of fields matters beyond looks: it is the order of writing and the position of each
 * field when a record is read from an array. The macros at the end follow the descriptors and
 * match the declarations in the header.
 */
#include "example_record.hpp"

#include "vessamond/json/descriptor.hpp"

namespace example {

namespace json = vessamond::json;

// No enumerators are passed, so the names pair with them by position: keep this list in the order
// of the enum.
auto json_descriptor(json::tag<Action>) { return json::unit_enum<Action>("continue", "stop", "retry"); }

constexpr auto json_descriptor(json::tag<Edge>) {
  return json::record<Edge>("Edge", json::required("from", &Edge::from), json::required("to", &Edge::to),
                            json::optional("branch", &Edge::branch));
}

auto json_descriptor(json::tag<Policy>) {
  // A default given here applies to reading and can differ from the member's initializer: a
  // missing `action` reads as Stop, while a fresh Policy holds Continue. Without a given default,
  // `weights` reads as its initializer, `init` 1.
  return json::record<Policy>(
      "Policy", json::required("max_attempts", &Policy::max_attempts), json::required("delay", &Policy::delay),
      json::defaulted("action", &Policy::action, Action::Stop), json::defaulted("edges", &Policy::edges),
      json::defaulted("weights", &Policy::weights), json::defaulted("limit", &Policy::limit));
}

auto json_descriptor(json::tag<Versioned>) {
  return json::record<Versioned>("Versioned", json::defaulted("version", &Versioned::version, 1U),
                                 json::required("name", &Versioned::name), json::defaulted("tags", &Versioned::tags),
                                 json::required("id", &Versioned::id));
}

auto json_descriptor(json::tag<Node>) {
  // The order of alternatives also counts, since one read path accepts an index as the tag: 0 is
  // `start`, 1 is `wait`, 2 is `link`.
  return json::tagged<Node>(
      "Node", "type", &Node::value, json::unit_alt<Node::Start>("start"),
      json::alt<Node::Wait>("wait", "Wait", json::required("duration_ms", &Node::Wait::duration_ms)),
      json::alt<Node::Link>("link", "Link", json::required("target", &Node::Link::target),
                            json::required("edge", &Node::Link::edge)));
}

struct UpperCodec {
  template <class S>
  static json::Result<std::string> read(S& s) {
    std::string v = VESSAMOND_TRY(json::Codec<std::string>::read(s));
    // Changes ASCII letters only; the bytes of other UTF-8 characters pass through. Writing does
    // not change case, so a name set in code is written as it stands.
    for (char& c : v)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return v;
  }
  template <class K>
  static void write(K& k, const std::string& v) {
    k.string(v);
  }
};

auto json_descriptor(json::tag<Strict>) {
  return json::record<Strict>("Strict", json::required("name", &Strict::name, json::with_codec<UpperCodec>))
      .deny_unknown_fields();
}

auto json_descriptor(json::tag<Cached>) {
  // `hits` is named only to be left out: it takes no array position and keeps its initializer
  // after a read.
  return json::record<Cached>("Cached", json::required("name", &Cached::name), json::kept_out(&Cached::hits));
}

template <class Rec>
constexpr auto label_fields() {
  // Works for a record type with members `name` and `owner`. The run takes up two positions where
  // it is placed, so in Labelled `size` is the third field.
  return json::fields(json::required("name", &Rec::name), json::optional("owner", &Rec::owner));
}

auto json_descriptor(json::tag<Labelled>) {
  return json::record<Labelled>("Labelled", label_fields<Labelled>(), json::required("size", &Labelled::size));
}

VESSAMOND_JSON_DEFINE(Action);
VESSAMOND_JSON_DEFINE(Edge);
VESSAMOND_JSON_DEFINE(Policy);
VESSAMOND_JSON_DEFINE(Versioned);
VESSAMOND_JSON_DEFINE(Node);
VESSAMOND_JSON_DEFINE(Strict);
VESSAMOND_JSON_DEFINE(Cached);
VESSAMOND_JSON_DEFINE(Labelled);

}  // namespace example

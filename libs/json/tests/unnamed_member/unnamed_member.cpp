// Descriptors that leave a member without a key. Built with NAME_EVERY_MEMBER it compiles; each
// UNNAMED_* case alone must not (the test json_descriptor_refuses_<case>).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "vessamond/json/descriptor.hpp"

namespace unnamed {

namespace json = vessamond::json;

struct Record {
  std::string name;
  std::uint32_t count = 0;
  // The member that the UNNAMED_RECORD_MEMBER build leaves out of the descriptor below.
  std::optional<std::string> note;
};

class Shape {
 public:
  struct Dot {};
  struct Line {
    std::uint32_t length = 0;
    std::string colour;
  };
  using Variant = std::variant<Dot, Line>;
  Variant value;
};

VESSAMOND_JSON_DECLARE(Record);
VESSAMOND_JSON_DECLARE(Shape);

constexpr auto json_descriptor(json::tag<Record>) {
  // The kept_out line disappears only when UNNAMED_RECORD_MEMBER is defined and NAME_EVERY_MEMBER
  // is not; with both defined, or neither, it stays. kept_out takes the member but no key, so it
  // accounts for note without giving it a name in the JSON.
  return json::record<Record>("Record", json::required("name", &Record::name),
#if defined(NAME_EVERY_MEMBER) || !defined(UNNAMED_RECORD_MEMBER)
                              json::kept_out(&Record::note),
#endif
                              json::defaulted("count", &Record::count));
}

constexpr auto json_descriptor(json::tag<Shape>) {
  // The same switch inside an alternative: UNNAMED_ALTERNATIVE_MEMBER alone removes colour from
  // the list for Line. Dot has no members to list.
  return json::tagged<Shape>("Shape", "type", &Shape::value, json::unit_alt<Shape::Dot>("dot"),
                             json::alt<Shape::Line>("line", "Line",
#if defined(NAME_EVERY_MEMBER) || !defined(UNNAMED_ALTERNATIVE_MEMBER)
                                                    json::required("colour", &Shape::Line::colour),
#endif
                                                    json::required("length", &Shape::Line::length)));
}

VESSAMOND_JSON_DEFINE(Record);
VESSAMOND_JSON_DEFINE(Shape);

}  // namespace unnamed

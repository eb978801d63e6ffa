#include <gtest/gtest.h>

#include "example_record.hpp"

namespace json = vessamond::json;
using example::Edge;
using example::Node;
using example::Policy;

TEST(Record, ReadsAndWritesObjectForm) {
  auto e = json::from_json_text<Edge>(R"({"to":"b","from":"a","x":[1,{"y":null}]})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(json::to_json(*e), R"({"from":"a","to":"b","branch":null})");
  EXPECT_EQ(json::to_json_pretty(*e), "{\n  \"from\": \"a\",\n  \"to\": \"b\",\n  \"branch\": null\n}");
}

/*
 * Checks the gathering of SF ids and feature keys from nested JSON, and the search for one feature
 * key in JSON text.
 */
#include <gtest/gtest.h>

#include "vessamond/baselines/references.hpp"
#include "vessamond/json/value.hpp"

namespace vessamond::baselines {
namespace {

TEST(BaselinesReferences, CollectAndFind) {
  // Nothing comes from c, d or e: 42 is not a string, case_input is another source, and source
  // names are case-sensitive.
  auto value =
      json::parse(R"({"a":[{"source":"project_sf_state","sf_id":"SF-1"}],)"
                  R"("b":{"source":"project_feature","key":"k1","inner":{"source":"project_feature","key":"k2"}},)"
                  R"("c":{"source":"project_feature","key":42},"d":{"source":"case_input","key":"k3"},)"
                  R"("e":{"source":"Project_Feature","key":"k4"}})");
  ASSERT_TRUE(value);
  // The SF-0 already present must survive, since collecting adds to the sets.
  model::TextSet sf_ids{"SF-0"};
  model::TextSet feature_keys;
  collect_project_references(*value, sf_ids, feature_keys);
  EXPECT_EQ(sf_ids, (model::TextSet{"SF-0", "SF-1"}));
  EXPECT_EQ(feature_keys, (model::TextSet{"k1", "k2"}));

  EXPECT_TRUE(find_feature_key_references(R"({"source":"project_feature","key":"feature_a"})", "feature_a"));
  EXPECT_FALSE(find_feature_key_references(R"({"key": "feature_a"})", "feature_a"));
  EXPECT_FALSE(find_feature_key_references(R"({"key":"a\"b"})", "a\"b"));
}

}  // namespace
}  // namespace vessamond::baselines

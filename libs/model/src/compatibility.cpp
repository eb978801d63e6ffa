#include "vessamond/model/compatibility.hpp"

namespace vessamond::model {

std::string_view compatibility_relation_tag(const CompatibilityRelation& relation) {
  switch (relation.index()) {
    case 0:
      return "sf_sf";
    case 1:
      return "sf_project_feature";
    default:
      return "project_feature_project_feature";
  }
}

}  // namespace vessamond::model

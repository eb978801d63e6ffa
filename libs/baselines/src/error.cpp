/*
 * Builds the library's errors and turns them into the text shown for them. Each factory pairs a
 * kind with a string whose meaning depends on that kind: an SF id, a joined list of referrers, or
 * a finished message. message() therefore has to branch on the kind to know whether the string
 * still needs wording around it.
 */
#include "vessamond/baselines/error.hpp"

#include <utility>

#include "vessamond/baselines/spd.hpp"

namespace vessamond::baselines {

BaselineError BaselineError::spd_csv(std::string text) { return {BaselineErrorKind::SpdCsv, std::move(text)}; }
// The text stays empty because message() takes the fixed wording from kSpdContentChanged.
BaselineError BaselineError::spd_content_changed() { return {BaselineErrorKind::SpdContentChanged, {}}; }
BaselineError BaselineError::sf_conflict(std::string sf_id) {
  return {BaselineErrorKind::SfConflict, std::move(sf_id)};
}
BaselineError BaselineError::baseline_version(std::string text) {
  return {BaselineErrorKind::BaselineVersion, std::move(text)};
}
BaselineError BaselineError::sf_generation(std::string text) {
  return {BaselineErrorKind::SfGeneration, std::move(text)};
}
BaselineError BaselineError::sf_generation_draft(std::string text) {
  return {BaselineErrorKind::SfGenerationDraft, std::move(text)};
}
BaselineError BaselineError::sf_in_use(std::string referrers) {
  return {BaselineErrorKind::SfInUse, std::move(referrers)};
}
BaselineError BaselineError::feature_in_use(std::string referrers) {
  return {BaselineErrorKind::FeatureInUse, std::move(referrers)};
}

std::string BaselineError::message() const {
  switch (kind) {
    case BaselineErrorKind::SpdContentChanged:
      return std::string(kSpdContentChanged);
    case BaselineErrorKind::SfConflict:
      return "必须先处理 " + text + " 的公共定义冲突";
    case BaselineErrorKind::SfInUse:
      return "该 SF 仍被引用，不能删除：" + text;
    case BaselineErrorKind::FeatureInUse:
      return "该项目特性仍被引用，不能删除：" + text;
    case BaselineErrorKind::SpdCsv:
    case BaselineErrorKind::BaselineVersion:
    case BaselineErrorKind::SfGeneration:
    case BaselineErrorKind::SfGenerationDraft:
      return text;
  }
  // The switch has no default, so this return covers a kind value outside the listed cases;
  // without it control would run off the end.
  return text;
}

}  // namespace vessamond::baselines

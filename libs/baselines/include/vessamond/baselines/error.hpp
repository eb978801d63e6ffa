#pragma once

// BaselineError: why an SPD sheet, an import confirmation or an SF generation step was
// refused. message() is the text the user reads.

#include <cstdint>
#include <expected>
#include <string>

namespace vessamond::baselines {

enum class BaselineErrorKind : std::uint8_t {
  SpdCsv,             // the sheet cannot be read: text
  SpdContentChanged,  // the sheet differs from the one the preview read
  SfConflict,         // an SF of the sheet conflicts with the library and has no resolution: sf_id
  BaselineVersion,    // no version of the baseline to import into: text
  SfGeneration,       // the generation cannot go on: text
  SfGenerationDraft,  // the SF's stable-id case has a draft: text
  SfInUse,            // the SF is referred to: the referrers joined with "；"
  FeatureInUse,       // the project feature is referred to: the referrers joined with "；"
};

struct BaselineError {
  BaselineErrorKind kind = BaselineErrorKind::SpdCsv;
  std::string text;

  static BaselineError spd_csv(std::string text);
  static BaselineError spd_content_changed();
  static BaselineError sf_conflict(std::string sf_id);
  static BaselineError baseline_version(std::string text);
  static BaselineError sf_generation(std::string text);
  static BaselineError sf_generation_draft(std::string text);
  static BaselineError sf_in_use(std::string referrers);
  static BaselineError feature_in_use(std::string referrers);

  // The carried text, except: SpdContentChanged "CSV 内容在预检后发生变化", SfConflict
  // "必须先处理 <sf_id> 的公共定义冲突", SfInUse "该 SF 仍被引用，不能删除：<referrers>",
  // FeatureInUse "该项目特性仍被引用，不能删除：<referrers>".
  std::string message() const;

  bool operator==(const BaselineError&) const = default;
};

template <class T>
using BaselineResult = std::expected<T, BaselineError>;

}  // namespace vessamond::baselines

/*
 * Turns stored SF definitions into runnable check cases and gathers those cases into one scenario.
 * Check metadata is parsed into attributes, and these are hashed together with the SF id and name
 * into a recipe hash that the built case carries as a tag. Comparing that tag with a freshly
 * computed hash decides whether a case is reused or gets a new version. The plan for the preview
 * and the later regeneration go through the same parse, hash and lookup functions, so they judge
 * an unchanged library alike. Case and scenario ids are derived from text, which makes repeated
 * runs arrive at the same ids. Nothing is stored between calls; the functions work only on their
 * arguments.
 */
#include "vessamond/baselines/sf_generation.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/baselines/spd.hpp"
#include "vessamond/baselines/unicode_text.hpp"
#include "vessamond/json/descriptor.hpp"

namespace vessamond::baselines {

namespace json = vessamond::json;
using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeCondition;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::WorkflowEdge;

// ---------------------------------------------------------------- attributes

namespace {

// These are header texts of the imported table. The metadata map is keyed by header text, so a
// lookup works only while these strings match the column titles exactly.
constexpr std::string_view kPropertyColumn = "配置属性名";
constexpr std::string_view kPackageColumn = "关联应用包名";
constexpr std::string_view kMethodColumn = "配置方法分类";

// The pointer refers into the map, so it must not outlive the metadata. Null means that the column
// is absent, which callers treat apart from a cell that is present but empty.
const std::string* metadata_cell(const model::TextMap& metadata, std::string_view key) {
  const auto found = metadata.find(key);
  return found == metadata.end() ? nullptr : &found->second;
}

// The texts of the top-level {...} objects of a cell, skipping braces inside strings.
std::vector<std::string_view> top_level_objects(std::string_view text) {
  // The views point into the given text, so that text must outlive them. For the cell
  // x{"a":{"b":1}},{"c":"}"} the result is the two texts {"a":{"b":1}} and {"c":"}"}: the inner
  // object stays part of the outer one, and the quoted brace closes nothing.
  std::vector<std::string_view> objects;
  std::size_t depth = 0;
  std::size_t start = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    // Quotes are tracked at depth 0 as well, so braces inside a quoted wrapper around the objects
    // are passed over too.
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      // Only the outermost brace sets the start; nested ones just raise the depth.
      ++depth;
    } else if (c == '}' && depth > 0) {
      // The depth test in the condition keeps a stray closing brace from wrapping the unsigned
      // counter. An object that is never closed is never pushed.
      if (--depth == 0) objects.push_back(text.substr(start, i - start + 1));
    }
  }
  return objects;
}

// The member trimmed, when it is a string that is not blank.
std::optional<std::string> filled_string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  // The trimmed view points into the JSON value, which the caller drops after each object, so the
  // result is copied into its own string.
  std::string_view trimmed = trim_white_space(member->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Collects what can be checked automatically: one attribute per complete JSON object in the
// property column and one per distinct package name in the package column. The result is in key
// order, because both the recipe hash and the node numbering of the graph depend on the order. An
// empty result is valid and leads to a manual case.
std::vector<SfRecipeAttribute> parse_spd_attributes(const model::TextMap& check_metadata) {
  std::vector<SfRecipeAttribute> attributes;
  if (const std::string* cell = metadata_cell(check_metadata, kPropertyColumn)) {
    for (std::string_view text : top_level_objects(*cell)) {
      // A text that does not parse loses only itself; the remaining objects of the cell are still
      // read.
      auto value = json::parse(text);
      if (!value || !value->is_object()) continue;
      auto code = filled_string_member(*value, "attrCode");
      auto supported = filled_string_member(*value, "supportAttrValue");
      auto unsupported = filled_string_member(*value, "notSupportAttrValue");
      // An attribute needs the name and both values, since the condition built from it compares
      // against the supported or the unsupported value depending on the project's state.
      if (!code || !supported || !unsupported) continue;
      model::RuntimeValueMap params;
      params.emplace("property_name", RuntimeValue::string(*code));
      params.emplace("supported_value", RuntimeValue::string(std::move(*supported)));
      params.emplace("unsupported_value", RuntimeValue::string(std::move(*unsupported)));
      // The code is copied rather than moved above because the key and the label still need it
      // here.
      attributes.push_back({"property:" + *code, "属性 " + *code, std::move(params), SfRecipeAttributeKind::Property});
    }
  }
  if (const std::string* cell = metadata_cell(check_metadata, kPackageColumn)) {
    std::vector<std::string> names = find_package_names(*cell);
    std::ranges::sort(names);
    // std::unique removes only neighbouring repeats, hence the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (std::string& name : names) {
      model::RuntimeValueMap params;
      params.emplace("package_name", RuntimeValue::string(name));
      attributes.push_back({"package:" + name, "应用 " + name, std::move(params), SfRecipeAttributeKind::Package});
    }
  }
  // Package keys come before property keys, since "package:" sorts before "property:". Stability
  // keeps attributes with the same key in the order of the cell, so the same cell text gives the
  // same recipe hash.
  std::ranges::stable_sort(attributes, {}, &SfRecipeAttribute::key);
  // Equality here is that of the whole attribute and not of the key alone.
  attributes.erase(std::unique(attributes.begin(), attributes.end()), attributes.end());
  return attributes;
}

// Explains why no attribute was found, so it is meant for metadata whose parse result is empty:
// the texts about unparsable cells assume that. The first match wins. A method containing 无需配置
// decides even when the property cell is filled, then a filled property cell comes before a filled
// package cell, and last the method name itself is quoted.
std::string manual_sf_reason(const model::TextMap& check_metadata) {
  const std::string* method = metadata_cell(check_metadata, kMethodColumn);
  if (method != nullptr && method->find("无需配置") != std::string::npos) {
    return "SPD 标记为无需配置，没有可执行的属性或应用检查";
  }
  if (const std::string* cell = metadata_cell(check_metadata, kPropertyColumn); cell && !is_blank(*cell)) {
    return "配置属性信息缺少可可靠解析的属性名、支持值或不支持值";
  }
  if (const std::string* cell = metadata_cell(check_metadata, kPackageColumn); cell && !is_blank(*cell)) {
    return "关联应用信息中没有可可靠识别的 Android 包名";
  }
  if (method != nullptr && !method->empty()) return "配置方法“" + *method + "”没有可自动执行的检查";
  return "SPD 未提供配置方法";
}

// The id depends on the text alone, so the same text leads to the same id in any run.
Uuid stable_id_from_text(std::string_view text) { return uuid_from_sha256(text, 5); }

// The prefix keeps case ids apart from the scenario ids, which are derived from text with a
// different prefix. Changing it would move each SF to a new stable id and detach it from the
// assets stored under the old one.
Uuid sf_runtime_case_id(std::string_view sf_id) { return stable_id_from_text("sf-runtime-case:" + std::string(sf_id)); }

// Hashes the JSON array [sf_id, name, [[key, label, params], ...]]. Renaming an SF therefore
// changes the hash just as a changed check value does, while its feature path and metadata columns
// that yield no attribute have no effect. The checks are hashed in the given order, so the
// attributes should come from parse_spd_attributes, which sorts them.
std::string build_sf_recipe(const model::StoredSfDefinition& definition,
                            const std::vector<SfRecipeAttribute>& attributes) {
  json::Value::Array checks;
  for (const SfRecipeAttribute& attribute : attributes) {
    json::Value::Object params;
    for (const auto& [key, value] : attribute.params) params.emplace(key, json::to_json_value(value));
    checks.emplace_back(json::Value::Array{attribute.key, attribute.label, json::Value(std::move(params))});
  }
  const json::Value recipe(json::Value::Array{definition.sf_id, definition.name, json::Value(std::move(checks))});
  return sha256_hex(recipe.dump());
}

// ---------------------------------------------------------------- runtime case

namespace {

RuntimeValueRef constant(RuntimeValue value) { return RuntimeValueRef::Constant{std::move(value)}; }
RuntimeValueRef constant_text(std::string text) { return constant(RuntimeValue::string(std::move(text))); }

RuntimeCondition equals(RuntimeValueRef left, RuntimeValueRef right) {
  return RuntimeCondition::Equals{std::move(left), std::move(right)};
}

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// the two apart.
std::string param_text(const SfRecipeAttribute& attribute, std::string_view key) {
  const auto found = attribute.params.find(key);
  if (found == attribute.params.end()) return {};
  const std::string* text = found->second.if_string();
  return text == nullptr ? std::string() : *text;
}

CaseNode operation_node(std::string id, std::string title, std::string operation_id, model::RuntimeValueRefMap inputs) {
  model::OperationSpec operation;
  operation.operation_id = std::move(operation_id);
  operation.version = 1;
  operation.inputs = std::move(inputs);
  // The graphs have no separate edge for a failed operation. With Continue, the verdict is left to
  // the condition node that follows the operation.
  operation.on_failure = model::OperationFailurePolicy::Continue;
  return CaseNode{std::move(id), std::move(title), CaseNodeKind::Operation{std::move(operation)}};
}

CaseNode conclusion_node(std::string id, std::string title, model::ConclusionStatus status, std::string summary,
                         std::string details) {
  return CaseNode{std::move(id), std::move(title),
                  CaseNodeKind::Conclusion{model::ConclusionSpec{status, std::move(summary), std::move(details),
                                                                 std::nullopt, std::nullopt}}};
}

// Both graph builders name the ids "pass" and "fail" as edge targets in plain strings, so renaming
// one here means changing those edges too.
std::vector<CaseNode> sf_conclusion_nodes(const std::string& sf_id) {
  std::vector<CaseNode> nodes;
  nodes.push_back(conclusion_node("pass", "运行时预期验证通过", model::ConclusionStatus::Pass, sf_id + " 验证通过",
                                  "全部公共 SF 技术配置均满足本次运行时预期。"));
  nodes.push_back(conclusion_node("fail", "运行时预期验证失败", model::ConclusionStatus::Fail, sf_id + " 验证失败",
                                  "至少一项公共 SF 技术配置不满足本次运行时预期。"));
  return nodes;
}

// Tests a single outcome of the manual task. Several of these nodes are chained by their false
// edges to tell the outcomes apart.
CaseNode manual_outcome_node(std::string id, const std::string& manual_id, const std::string& outcome) {
  RuntimeCondition expression = equals(RuntimeValueRef::OperationOutput{manual_id, "outcome"}, constant_text(outcome));
  return CaseNode{std::move(id), "人工结果为 " + outcome, CaseNodeKind::Condition{std::move(expression)}};
}

CaseNode start_node() { return CaseNode{"start", "开始", CaseNodeKind::Start{}}; }

// Builds a chain in which each attribute is read and then compared. A true comparison leads to the
// next read, a false one straight to "fail", and the last true one to "pass", so the first
// mismatch ends the run. Two attributes give start, read_0, matches_0, read_1, matches_1, pass and
// fail, joined by seven edges. At least one attribute is required, because the last index is
// computed as size minus one; build_sf_runtime_case sends empty lists to manual_graph.
model::CaseGraph automated_graph(const std::string& sf_id, const std::vector<SfRecipeAttribute>& attributes) {
  const RuntimeValueRef state = RuntimeValueRef::ProjectSfState{sf_id};
  model::CaseGraph graph;
  graph.nodes.push_back(start_node());
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const SfRecipeAttribute& attribute = attributes[i];
    const std::string index = std::to_string(i);
    const std::string read_id = "read_" + index;
    const std::string matches_id = "matches_" + index;
    std::string output_key;
    RuntimeValueRef supported;
    RuntimeValueRef unsupported;
    if (attribute.kind == SfRecipeAttributeKind::Property) {
      const std::string name = param_text(attribute, "property_name");
      graph.nodes.push_back(
          operation_node(read_id, "读取属性 " + name, "system.property.read", {{"name", constant_text(name)}}));
      output_key = "value";
      supported = constant_text(param_text(attribute, "supported_value"));
      unsupported = constant_text(param_text(attribute, "unsupported_value"));
    } else {
      const std::string name = param_text(attribute, "package_name");
      graph.nodes.push_back(
          operation_node(read_id, "查询应用 " + name, "package.query", {{"packageName", constant_text(name)}}));
      // For a package the state is its presence: supported expects it to be installed, unsupported
      // expects it to be missing.
      output_key = "exists";
      supported = constant(RuntimeValue::boolean(true));
      unsupported = constant(RuntimeValue::boolean(false));
    }
    const RuntimeValueRef actual = RuntimeValueRef::OperationOutput{read_id, output_key};
    // An undefined project state is treated like SUPPORTED, which is what lets the case verify
    // plain support when no project is selected.
    RuntimeCondition expected_on =
        RuntimeCondition::Any{{RuntimeCondition::IsUndefined{state}, equals(state, constant_text("SUPPORTED"))}};
    RuntimeCondition on = RuntimeCondition::All{{std::move(expected_on), equals(actual, std::move(supported))}};
    // The actual value must equal the recorded unsupported value; merely differing from the
    // supported one is not enough. With supported "1" and unsupported "0", a read value of "2"
    // satisfies neither branch and goes to "fail" under either expectation.
    RuntimeCondition off =
        RuntimeCondition::All{{equals(state, constant_text("UNSUPPORTED")), equals(actual, std::move(unsupported))}};
    graph.nodes.push_back(CaseNode{matches_id, "实际状态满足运行时预期",
                                   CaseNodeKind::Condition{RuntimeCondition::Any{{std::move(on), std::move(off)}}}});

    if (i == 0) {
      graph.edges.push_back({"start", read_id, std::nullopt});
    } else {
      // Only the true edge of the previous comparison reaches this read, so a later attribute is
      // read only after the earlier ones have matched.
      graph.edges.push_back({"matches_" + std::to_string(i - 1), read_id, true});
    }
    graph.edges.push_back({read_id, matches_id, std::nullopt});
    graph.edges.push_back({matches_id, "fail", false});
  }
  // The last comparison has no following read, so its true edge is added after the loop.
  graph.edges.push_back({"matches_" + std::to_string(attributes.size() - 1), "pass", true});
  // The edges above already refer to these nodes by id; the nodes only have to be in the graph
  // before it is returned.
  for (CaseNode& node : sf_conclusion_nodes(sf_id)) graph.nodes.push_back(std::move(node));
  return graph;
}

// Builds the graph for an SF without any automatic check: one condition picks which of two
// confirmation tasks is shown, and a chain of conditions turns the answer into a conclusion. The
// question asked is whether the state is UNSUPPORTED, so an expectation that does not compare
// equal to it gets the "supported" prompt.
model::CaseGraph manual_graph(const model::StoredSfDefinition& definition) {
  const RuntimeValueRef state = RuntimeValueRef::ProjectSfState{definition.sf_id};
  model::CaseGraph graph;
  graph.nodes.push_back(start_node());
  graph.nodes.push_back(CaseNode{"is_unsupported", "运行时预期为关闭",
                                 CaseNodeKind::Condition{equals(state, constant_text("UNSUPPORTED"))}});
  graph.edges.push_back({"start", "is_unsupported", std::nullopt});
  // Both prompts get the same subgraph and differ only in ids and instructions. The flag is the
  // value of the is_unsupported edge that leads to the prompt.
  for (const auto& [v, branch] : {std::pair<std::string, bool>{"supported", false}, {"unsupported", true}}) {
    const std::string instructions = "确认 " + definition.sf_id + " " + definition.name +
                                     (v == "supported" ? " 的支持能力工作正常。" : " 已按项目预期关闭或不可用。");
    model::RuntimeValueRefMap inputs;
    inputs.emplace("allowedEvidenceKinds",
                   constant(RuntimeValue::list({RuntimeValue::string("screenshot"), RuntimeValue::string("file")})));
    inputs.emplace("commentRequired", constant(RuntimeValue::boolean(false)));
    inputs.emplace("criteria", constant_text("实际结果满足本次运行时 SF 预期"));
    inputs.emplace("instructions", constant_text(instructions));
    inputs.emplace("minimumAttachments", constant(RuntimeValue::number(0).value()));
    inputs.emplace("responseType", constant_text("none"));
    inputs.emplace("taskType", constant_text("confirmation"));
    // The prefix keeps node ids unique across the two subgraphs, as in supported_manual and
    // unsupported_manual.
    const std::string manual = v + "_manual";
    const std::string passed = v + "_passed";
    const std::string failed = v + "_failed";
    const std::string blocked = v + "_blocked";
    graph.nodes.push_back(operation_node(manual, "人工确认", "manual.task", std::move(inputs)));
    graph.nodes.push_back(manual_outcome_node(passed, manual, "PASS"));
    graph.nodes.push_back(manual_outcome_node(failed, manual, "FAIL"));
    graph.nodes.push_back(manual_outcome_node(blocked, manual, "BLOCKED"));
    graph.edges.push_back({"is_unsupported", manual, branch});
    graph.edges.push_back({manual, passed, std::nullopt});
    graph.edges.push_back({passed, "pass", true});
    // The outcomes are tested one after another: not PASS leads to the FAIL test, and not FAIL
    // leads to the BLOCKED test.
    graph.edges.push_back({passed, failed, false});
    graph.edges.push_back({failed, "fail", true});
    graph.edges.push_back({failed, blocked, false});
    graph.edges.push_back({blocked, "blocked_result", true});
    // This is the end of the chain, so an outcome that is none of PASS, FAIL and BLOCKED ends as
    // not applicable.
    graph.edges.push_back({blocked, "not_applicable", false});
  }
  for (CaseNode& node : sf_conclusion_nodes(definition.sf_id)) graph.nodes.push_back(std::move(node));
  // This node and the next are shared by both subgraphs, so they are added once, outside the loop;
  // inside it their ids would appear twice.
  graph.nodes.push_back(conclusion_node("blocked_result", "人工确认被阻塞", model::ConclusionStatus::Blocked,
                                        "人工确认被阻塞", "当前条件不足，尚不能判断是否满足运行时预期。"));
  graph.nodes.push_back(conclusion_node("not_applicable", "人工确认不适用", model::ConclusionStatus::NotApplicable,
                                        "人工确认不适用", "该人工确认项不适用于本次执行。"));
  return graph;
}

}  // namespace

model::CaseDefinition build_sf_runtime_case(const model::StoredSfDefinition& definition,
                                            const std::vector<SfRecipeAttribute>& attributes,
                                            std::string_view recipe_hash, std::string_view version) {
  // The recipe hash is taken as given and only written into a tag. It must have been computed from
  // this same definition and these same attributes, or later runs will compare against the wrong
  // recipe.
  model::CaseDefinition built = model::new_case_definition(definition.name + " · 运行时预期验证");
  // Sets the derived id, so that a later version of the case lands on the same asset.
  built.id = sf_runtime_case_id(definition.sf_id);
  built.description = "根据 SF 库生成的“" + definition.name + "”动态核例。";
  built.documentation.purpose = "验证“" + definition.name + "”是否满足运行时项目预期；未选择项目时验证支持状态。";
  built.documentation.preparation = "连接目标 Android 设备；如需核对项目预期，在运行时选择项目并正确识别市场。";
  built.documentation.method =
      attributes.empty() ? "当前 SF 没有可自动执行的配方，运行时进行一次人工确认。"
                         : "读取并核对 " + std::to_string(attributes.size()) + " 项公共 SF 技术配置，全部满足才通过。";
  built.documentation.common_issues = "结果异常时检查设备连接、市场识别和 SF 库中的技术配置配方。";
  built.version = std::string(version);
  // Exactly one coverage entry with the RuntimeExpected target is part of how
  // is_sf_runtime_case_for recognises the case. Adding a second entry would break that match.
  built.sf_coverage = {model::CaseSfCoverage{definition.sf_id, model::SfCheckTarget::RuntimeExpected}};
  // The first tag marks the case as generated and is required by is_sf_runtime_case_for; the last
  // one is what newest_version_has_recipe compares.
  built.tags = {std::string(kGeneratedSfRuntimeCaseTag), "sf_id:" + definition.sf_id,
                std::string(kSfRecipeHashTagPrefix) + std::string(recipe_hash)};
  // An empty list must not reach automated_graph, which indexes the last attribute.
  built.graph = attributes.empty() ? manual_graph(definition) : automated_graph(definition.sf_id, attributes);
  return built;
}

// ---------------------------------------------------------------- plan

std::vector<std::string> normalize_sf_selection(const std::vector<std::string>& ids) {
  // The set both sorts and removes repeats, so " sf2", "SF1" and "SF2" become SF1, SF2. The plan
  // hash covers this list, so the order in which ids were picked does not influence it. Blank
  // entries are dropped.
  std::set<std::string> normalized;
  for (const std::string& id : ids) {
    std::string upper = unicode_uppercase(trim_white_space(id));
    if (!upper.empty()) normalized.insert(std::move(upper));
  }
  return {normalized.begin(), normalized.end()};
}

namespace {

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::ranges::find(tags, tag) != tags.end();
}

}  // namespace

// Recognises a case by its content and not by its id, which also finds generated cases stored
// under an id other than the derived one.
bool is_sf_runtime_case_for(std::string_view sf_id, const model::CaseDefinition& definition) {
  if (!has_tag(definition.tags, kGeneratedSfRuntimeCaseTag)) return false;
  return definition.sf_coverage.size() == 1 && definition.sf_coverage.front().sf_id == sf_id &&
         definition.sf_coverage.front().target == model::SfCheckTarget::RuntimeExpected;
}

// Returns the first asset in list order that matches by id, by its draft or by any of its
// versions. An earlier match by content therefore wins over a later one by stable id, and the
// caller must not assume that the result has the stable id. The pointer refers into the given
// vector.
const model::CaseAsset* find_sf_runtime_case(const std::vector<model::CaseAsset>& cases, std::string_view sf_id) {
  const Uuid stable_id = sf_runtime_case_id(sf_id);
  for (const model::CaseAsset& asset : cases) {
    if (asset.id == stable_id) return &asset;
    if (asset.draft && is_sf_runtime_case_for(sf_id, *asset.draft)) return &asset;
    for (const model::PublishedCaseSnapshot& version : asset.versions) {
      if (is_sf_runtime_case_for(sf_id, version.case_definition)) return &asset;
    }
  }
  return nullptr;
}

namespace {

bool newest_version_has_recipe(const model::CaseAsset& asset, const std::string& recipe_hash) {
  // The first entry of versions is taken as the newest. Older versions with the same recipe do not
  // count, so going back to a former recipe still produces a new version.
  return !asset.versions.empty() &&
         has_tag(asset.versions.front().case_definition.tags, std::string(kSfRecipeHashTagPrefix) + recipe_hash);
}

}  // namespace

// Every selected id must exist in the definitions, because the lookup result is used without a
// test; build_sf_generation_plan makes sure of that first.
std::vector<SfGenerationItem> plan_sf_generation_items(const std::vector<std::string>& selected,
                                                       const model::StoredSfDefinitionMap& definitions,
                                                       const std::vector<model::CaseAsset>& cases) {
  std::vector<SfGenerationItem> items;
  for (const std::string& sf_id : selected) {
    const model::StoredSfDefinition& definition = definitions.find(sf_id)->second;
    const std::vector<SfRecipeAttribute> attributes = parse_spd_attributes(definition.check_metadata);
    const std::string recipe_hash = build_sf_recipe(definition, attributes);
    const model::CaseAsset* existing = find_sf_runtime_case(cases, sf_id);
    SfGenerationItem item{sf_id, definition.name, SfGenerationCoverage::Automated, SfGenerationAction::Create,
                          std::nullopt};
    bool draft = false;
    if (existing == nullptr) {
      item.action = SfGenerationAction::Create;
    } else if (existing->draft) {
      // A draft is reported as an upgrade whatever its recipe, and the reason tells the user about
      // the draft. regenerate_stale_sf_case refuses to generate in this situation.
      item.action = SfGenerationAction::Upgrade;
      item.reason = std::string(kDraftReason);
      draft = true;
    } else {
      // An asset with neither a draft nor a version has no recipe to compare and therefore counts
      // as an upgrade.
      item.action =
          newest_version_has_recipe(*existing, recipe_hash) ? SfGenerationAction::Reuse : SfGenerationAction::Upgrade;
    }
    if (attributes.empty()) {
      item.coverage = SfGenerationCoverage::Manual;
      // The draft reason takes precedence, since it concerns whether generation can go ahead at
      // all.
      if (!draft) item.reason = manual_sf_reason(definition.check_metadata);
    }
    items.push_back(std::move(item));
  }
  return items;
}

BaselineResult<SfGenerationPreview> build_sf_generation_plan(const Uuid& request_id,
                                                             const std::vector<std::string>& selected_sf_ids,
                                                             const std::vector<model::CaseAsset>& cases,
                                                             const model::StoredSfDefinitionMap& definitions) {
  // From here on only the normalized ids are used: for the lookups, for the hash and in the
  // returned preview.
  std::vector<std::string> selected = normalize_sf_selection(selected_sf_ids);
  if (selected.empty()) return std::unexpected(BaselineError::sf_generation("请至少选择一个 SF"));
  // The check runs over the whole selection before planning starts, since planning uses each
  // definition without testing that it was found.
  for (const std::string& sf_id : selected) {
    if (!definitions.contains(sf_id)) return std::unexpected(BaselineError::sf_generation("SF 库不存在 " + sf_id));
  }
  std::vector<SfGenerationItem> items = plan_sf_generation_items(selected, definitions, cases);

  json::Value::Array selected_json(selected.begin(), selected.end());
  // The text to be hashed has the shape [["SF1"],{"SF1":{...}},[{...}]]: selection, whole library,
  // all cases. A change in any of these gives another plan hash, even when it concerns an SF that
  // was not selected. The request id is left out, so the same state gives the same hash under
  // different requests.
  std::string plan = "[" + json::Value(std::move(selected_json)).dump() + ",{";
  bool first = true;
  for (const auto& [sf_id, definition] : definitions) {
    if (!first) plan += ',';
    first = false;
    plan += json::Value(sf_id).dump();
    plan += ':';
    json::write_json(plan, definition);
  }
  plan += "},[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) plan += ',';
    json::write_json(plan, cases[i]);
  }
  plan += "]]";
  return SfGenerationPreview{request_id, sha256_hex(plan), std::move(selected), std::move(items)};
}

// ---------------------------------------------------------------- creation

SfCaseResolution regenerate_stale_sf_case(const model::StoredSfDefinition& definition,
                                          const std::vector<model::CaseAsset>& cases) {
  // Decides for one SF whether its case can be reused, must be generated anew or has to be
  // refused. A draft is tested first, before any recipe is computed, so an unpublished edit blocks
  // even when the newest version would match.
  const std::string draft_message = definition.sf_id + " " + std::string(kDraftReason);
  const model::CaseAsset* existing = find_sf_runtime_case(cases, definition.sf_id);
  if (existing != nullptr && existing->draft)
    return {SfCaseResolution::Refused{BaselineError::sf_generation(draft_message)}};

  const std::vector<SfRecipeAttribute> attributes = parse_spd_attributes(definition.check_metadata);
  const std::string recipe_hash = build_sf_recipe(definition, attributes);
  // Stands when no earlier version was found; otherwise it is replaced by the successor of the
  // newest one.
  std::string version = "1.0.0";
  if (existing != nullptr && !existing->versions.empty()) {
    if (newest_version_has_recipe(*existing, recipe_hash)) return {SfCaseResolution::Reuse{}};
    // A changed recipe raises the patch number only, for example from 1.0.4 to 1.0.5.
    auto next = next_patch_version(existing->versions.front().case_definition.version);
    if (!next) return {SfCaseResolution::Refused{BaselineError::sf_generation(std::move(next).error())}};
    version = std::move(*next);
  }

  // The new version goes to the stable-id asset, which may be another asset than the one
  // found: its draft must not be dropped and its stored versions must not be overwritten.
  const Uuid stable_id = sf_runtime_case_id(definition.sf_id);
  const auto stable = std::ranges::find(cases, stable_id, &model::CaseAsset::id);
  if (stable != cases.end()) {
    // This is reached only when the lookup found a different asset earlier in the list, because a
    // draft on the stable asset itself would already have been refused above.
    if (stable->draft) return {SfCaseResolution::Refused{BaselineError::sf_generation_draft(draft_message)}};
    const auto taken = [&](const std::string& v) {
      return std::ranges::any_of(stable->versions, [&](const auto& s) { return s.case_definition.version == v; });
    };
    // If the asset found ends at 1.0.1, the candidate is 1.0.2; when the stable asset already
    // holds 1.0.2 and 1.0.3, the loop stops at 1.0.4. Each step raises the patch number, so the
    // loop ends at a free version or with a refusal when the number is exhausted.
    while (taken(version)) {
      auto next = next_patch_version(version);
      if (!next) return {SfCaseResolution::Refused{BaselineError::sf_generation(std::move(next).error())}};
      version = std::move(*next);
    }
  }
  return {SfCaseResolution::Generated{build_sf_runtime_case(definition, attributes, recipe_hash, version)}};
}

// Ties a scenario to the request that produced it; find_request_draft_scenario can search for this
// tag.
std::string sf_generation_request_tag(const Uuid& request_id) {
  return "sf_generation_request:" + request_id.to_string();
}

// Makes an id usable as part of a node id: ASCII letters and digits are kept in lower case and
// everything else becomes an underscore, so "SF-01特" gives "sf_01_".
std::string sf_instance_key(std::string_view sf_id) {
  std::string key;
  for (std::size_t i = 0; i < sf_id.size();) {
    // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative and would
    // pass the ASCII test.
    const unsigned char c = static_cast<unsigned char>(sf_id[i]);
    if (c < 0x80) {
      key.push_back((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        ? ascii_lower(static_cast<char>(c))
                        : '_');
      ++i;
      continue;
    }
    // One "_" per non-ASCII character: skip its continuation bytes.
    key.push_back('_');
    ++i;
    while (i < sf_id.size() && (static_cast<unsigned char>(sf_id[i]) & 0xC0) == 0x80) ++i;
  }
  return key;
}

// Definitions and snapshots are paired by position, so the caller must pass both in the same
// order.
SfSummaryScenario build_sf_summary_scenario(const Uuid& request_id,
                                            const std::vector<model::StoredSfDefinition>& definitions,
                                            const std::vector<model::PublishedCaseSnapshot>& snapshots) {
  const std::size_t n = definitions.size();
  // The shorter length bounds the loop, which keeps the index valid in both vectors.
  const std::size_t m = std::min(n, snapshots.size());
  std::string name = n == 1 ? definitions.front().name + " · 验证" : "SF 验证场景（" + std::to_string(n) + " 项）";
  SfSummaryScenario summary{model::new_scenario_definition(std::move(name)), {}};
  model::ScenarioDefinition& scenario = summary.scenario;
  scenario.description =
      "从 SF 库生成；运行时按所选项目解析预期，未选择项目时验证支持状态。共 " + std::to_string(n) + " 个 SF。";
  // Derived from the request id, so repeating a request leads to the same scenario id and not to a
  // second scenario.
  scenario.id = stable_id_from_text("sf-generation-request:" + request_id.to_string());
  scenario.tags = {std::string(kGeneratedSfAssetsTag), sf_generation_request_tag(request_id)};

  model::ScenarioGraph graph;
  graph.nodes.push_back(model::ScenarioNode{"start", "开始", model::ScenarioNodeKind::Start{}});
  for (std::size_t i = 0; i < m; ++i) {
    const model::StoredSfDefinition& definition = definitions[i];
    const model::CaseDefinition& called = snapshots[i].case_definition;
    // The same id serves as node id, as instance id of the call and as key in summary.cases, which
    // is how a call node is matched to its snapshot.
    const std::string id = "sf_" + sf_instance_key(definition.sf_id);
    model::ScenarioNodeKind::CaseCall call{
        model::CaseVersionRef{called.id, called.version}, id, {}, called.sf_coverage};
    graph.nodes.push_back(model::ScenarioNode{id, definition.sf_id + " · " + definition.name, std::move(call)});
    summary.cases.insert_or_assign(id, snapshots[i]);
  }
  // The Pass status comes with the AggregateCases mode, and its text says that the scenario's
  // conclusion is drawn from the SF cases.
  model::ScenarioNodeKind::Conclusion conclusion{
      model::ConclusionSpec{model::ConclusionStatus::Pass, "SF 验证完成", "场景结论由全部 SF 核例汇总。", std::nullopt,
                            std::nullopt},
      model::ScenarioConclusionMode::AggregateCases};
  graph.nodes.push_back(model::ScenarioNode{"complete", "汇总检查结论", std::move(conclusion)});
  // Must come after the last node has been added, since the edges simply follow the order of the
  // vector: start, the calls, complete. Without any call, start leads directly to complete.
  graph.edges = chain_scenario_edges(graph.nodes);
  scenario.graph = std::move(graph);
  return summary;
}

std::vector<WorkflowEdge> chain_scenario_edges(const std::vector<model::ScenarioNode>& nodes) {
  std::vector<WorkflowEdge> edges;
  // Writing the bound as k + 1 < size avoids subtracting from an unsigned zero. Four nodes give
  // three edges; an empty list or a single node gives none.
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) edges.push_back({nodes[k].id, nodes[k + 1].id, std::nullopt});
  return edges;
}

std::vector<model::CaseVersionRef> scenario_case_refs(const std::vector<model::ScenarioNode>& nodes) {
  std::vector<model::CaseVersionRef> refs;
  for (const model::ScenarioNode& node : nodes) {
    // Nodes of other kinds are skipped. Repeated references are kept, in node order.
    if (const auto* call = node.kind.get_if<model::ScenarioNodeKind::CaseCall>()) refs.push_back(call->case_ref);
  }
  return refs;
}

// Each key must be in the map, as the result of the lookup is not tested. The values come back in
// the order of the keys, repeats included, so they can be paired by position with other lists.
std::vector<model::StoredSfDefinition> lookup_all_by_key(const std::vector<std::string>& keys,
                                                         const model::StoredSfDefinitionMap& map) {
  std::vector<model::StoredSfDefinition> values;
  values.reserve(keys.size());
  for (const std::string& key : keys) values.push_back(map.find(key)->second);
  return values;
}

// Draft conflicts are recognised by a phrase in the reason text and not by a flag, so the wording
// of that reason and this phrase have to be changed together. The result points into the given
// items and is null when none matches.
const SfGenerationItem* find_draft_conflict_item(const std::vector<SfGenerationItem>& items) {
  const auto found = std::ranges::find_if(items, [](const SfGenerationItem& item) {
    return item.reason && item.reason->find("未发布的动态核例草稿") != std::string::npos;
  });
  return found == items.end() ? nullptr : &*found;
}

const model::ScenarioDefinition* find_request_draft_scenario(const std::vector<model::ScenarioAsset>& scenarios,
                                                             std::string_view request_tag) {
  for (const model::ScenarioAsset& asset : scenarios) {
    // Only drafts are looked at; a scenario that carries the tag in a published version alone is
    // not found.
    if (asset.draft && has_tag(asset.draft->tags, request_tag)) return &*asset.draft;
  }
  return nullptr;
}

std::vector<model::CaseDefinition> generated_case_definitions(
    const std::vector<model::PublishedCaseSnapshot>& snapshots) {
  std::vector<model::CaseDefinition> definitions;
  definitions.reserve(snapshots.size());
  for (const model::PublishedCaseSnapshot& snapshot : snapshots) definitions.push_back(snapshot.case_definition);
  return definitions;
}

// ---------------------------------------------------------------- JSON

auto json_descriptor(json::tag<SfGenerationCoverage>) {
  // The texts are given without naming their enumerators, so a change to the order of the enum has
  // to be made with these lists in view.
  return json::unit_enum<SfGenerationCoverage>("automated", "manual");
}
VESSAMOND_JSON_DEFINE(SfGenerationCoverage);

auto json_descriptor(json::tag<SfGenerationAction>) {
  return json::unit_enum<SfGenerationAction>("create", "reuse", "upgrade");
}
VESSAMOND_JSON_DEFINE(SfGenerationAction);

auto json_descriptor(json::tag<SfGenerationItem>) {
  using I = SfGenerationItem;
  // The reason is optional because the planner sets it only for drafts and for SFs without an
  // automatic check.
  return json::record<I>("SfGenerationItem", json::required("sf_id", &I::sf_id), json::required("name", &I::name),
                         json::required("coverage", &I::coverage), json::required("action", &I::action),
                         json::optional("reason", &I::reason));
}
VESSAMOND_JSON_DEFINE(SfGenerationItem);

auto json_descriptor(json::tag<SfGenerationPreview>) {
  using P = SfGenerationPreview;
  // The ids written here are the normalized selection, which can differ in case, order and number
  // from what the user sent.
  return json::record<P>("SfGenerationPreview", json::required("request_id", &P::request_id),
                         json::required("plan_hash", &P::plan_hash),
                         json::required("selected_sf_ids", &P::selected_sf_ids), json::required("items", &P::items));
}
VESSAMOND_JSON_DEFINE(SfGenerationPreview);

auto json_descriptor(json::tag<SfGenerationResult>) {
  using R = SfGenerationResult;
  return json::record<R>("SfGenerationResult", json::required("scenario", &R::scenario),
                         json::required("generated_cases", &R::generated_cases),
                         json::required("reused_cases", &R::reused_cases));
}
VESSAMOND_JSON_DEFINE(SfGenerationResult);

}  // namespace vessamond::baselines

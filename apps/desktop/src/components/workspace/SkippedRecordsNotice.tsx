// The banner of the stored records the workspace was loaded without.

import type { CustomOperationAsset, SkippedRecord } from "../../lib/types";
import { deletableRecord, shownKey } from "./useSkippedRecordDelete";

export { useSkippedRecordDelete } from "./useSkippedRecordDelete";

const LIST_LABELS: Record<string, string> = {
  cases: "核例",
  scenarios: "测试场景",
  project_baselines: "项目基线",
  project_features: "项目特性",
  sf_definitions: "SF 定义",
  compatibility_rules: "公共兼容性规则",
  custom_operations: "自定义检查能力",
  executions: "执行记录",
  sessions: "测试会话",
  archive_settings: "证据目录设置",
};

/** What the entry names: the list's label, the asset's name where it is listed, the version. */
export function skippedRecordLabel(record: SkippedRecord, customOperations: CustomOperationAsset[]): string {
  const listed =
    record.list === "custom_operations" ? customOperations.find((asset) => asset.id === record.id) : undefined;
  const name = listed ? `${listed.name}（${record.id}）` : shownKey(record.id);
  const version = record.version === null ? "" : ` 版本 ${record.version}`;
  return `${LIST_LABELS[record.list] ?? record.list} ${name}${version}`;
}

/** The stored records the workspace was loaded without, each with its reason and the reader's own text. */
export function SkippedRecordsNotice({
  records,
  customOperations,
  onDelete,
}: {
  records: SkippedRecord[];
  customOperations: CustomOperationAsset[];
  onDelete?: (record: SkippedRecord) => void;
}) {
  if (records.length === 0) return null;
  return (
    <div className="status-banner" role="status">
      <strong>部分已存储的记录无法使用，工作区已在没有它们的情况下载入</strong>
      {records.map((record) => (
        <span key={`${record.list}:${record.id}:${record.version ?? ""}`}>
          {skippedRecordLabel(record, customOperations)}：{record.reason}
          {record.detail && <small className="muted">（{record.detail}）</small>}
          {onDelete && deletableRecord(record) && (
            <>
              {" "}
              <button type="button" className="button danger-ghost compact" onClick={() => onDelete(record)}>
                删除
              </button>
            </>
          )}
        </span>
      ))}
    </div>
  );
}

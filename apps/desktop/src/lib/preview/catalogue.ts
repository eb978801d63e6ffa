import type { OperationCategory, OperationDescriptor, OperationRisk } from "../types";
import type { ValueSchema, ValueType } from "../types";

const INPUT_TITLES: Record<string, string> = {
  name: "系统属性名称",
  packageName: "应用包名称",
  target: "执行位置",
  path: "路径",
  command: "命令内容",
  content: "脚本内容",
  interpreter: "脚本解释器",
  properties: "系统属性列表",
  buffers: "日志缓冲区",
  maxLines: "最多读取行数",
  includeVendorLogs: "导出厂商日志",
  includeBugreport: "同时生成 bugreport",
  service: "系统服务名称",
  instructions: "操作说明",
  criteria: "通过标准",
  taskType: "任务类型",
  responseType: "响应数据类型",
  commentRequired: "必须填写备注",
  minimumAttachments: "最少附件数",
  allowedEvidenceKinds: "允许的证据类型",
  directory: "设备文件路径或目录",
  expectedValue: "期望值",
  expectedObject: "期望字段",
  value: "项目特性",
};

export function schema(valueType: ValueType, title: string, required = true): ValueSchema {
  return { value_type: valueType, title, description: "", required, default: null, secret: false };
}

/** Input spec: "key", "key:type" and a trailing "?" for optional. */
function inputs(specs: string[]): Record<string, ValueSchema> {
  const out: Record<string, ValueSchema> = {};
  for (const spec of specs) {
    const optional = spec.endsWith("?");
    const [key = "", type = "string"] = spec.replace(/\?$/, "").split(":");
    out[key] = schema(type as ValueType, INPUT_TITLES[key] ?? key, !optional);
  }
  return out;
}

/** Output spec: "key=title" or "key:type=title". */
function outputs(specs: string[]): Record<string, ValueSchema> {
  const out: Record<string, ValueSchema> = {};
  for (const spec of specs) {
    const [head = "", title = ""] = spec.split("=");
    const [key = "", type = "any"] = head.split(":");
    out[key] = schema(type as ValueType, title, false);
  }
  return out;
}

const DEFAULT_OUTPUTS = ["value=主值", "stdout=文本输出"];

function entry(
  id: string,
  title: string,
  category: OperationCategory,
  risk: OperationRisk,
  inputSpecs: string[],
  outputSpecs: string[] = DEFAULT_OUTPUTS,
): OperationDescriptor {
  const read = category === "read";
  const ownSuccess = outputSpecs.some((s) => s.startsWith("success"));
  return {
    id,
    version: 1,
    title,
    description: "",
    category,
    inputs: inputs(inputSpecs),
    outputs: ownSuccess ? outputs(outputSpecs) : outputs(["success:boolean=技术执行成功", ...outputSpecs]),
    read_only: read,
    parallel_safe: read && id !== "device.log_export",
    risk,
    recovery_policy: read ? "replay_safe" : "manual_decision",
    device_effects: category === "execute" ? ["all"] : ["none"],
    permissions: id.startsWith("device.") ? ["adb"] : [],
    default_timeout_ms: id === "device.log_export" ? 1_800_000 : 30_000,
  };
}

export function builtInCatalogue(): OperationDescriptor[] {
  return [
    entry("system.property.read", "读取系统属性", "read", "low", ["name"]),
    entry("project.feature.read", "获取项目特性", "read", "low", ["value:boolean"], ["value:boolean=是否具备"]),
    entry(
      "package.query",
      "查询应用包",
      "read",
      "low",
      ["packageName"],
      ["value=主值", "exists:boolean=包是否存在", "path:string=APK 路径"],
    ),
    entry("file.read", "读取文件", "read", "medium", ["target", "path"]),
    entry(
      "path.exists",
      "检查路径存在",
      "read",
      "low",
      ["target", "path"],
      ["value=主值", "exists:boolean=路径是否存在"],
    ),
    entry(
      "shell.execute",
      "执行系统命令",
      "execute",
      "medium",
      ["target", "command"],
      ["value=主值", "stdout:string=标准输出", "exitCode:number=退出码", "stderr:string=标准错误"],
    ),
    entry(
      "script.execute",
      "执行脚本",
      "execute",
      "medium",
      ["target", "content", "interpreter?"],
      ["value=主值", "stdout:string=标准输出", "exitCode:number=退出码", "stderr:string=标准错误"],
    ),
    entry("device.snapshot", "设备快照", "read", "low", ["properties:list"], ["value:object=设备属性快照"]),
    entry("device.screenshot", "设备截图", "read", "medium", [], ["value=主值", "byteLength:number=截图字节数"]),
    entry("device.logcat", "采集系统日志", "read", "medium", ["buffers:list", "maxLines:number"]),
    entry(
      "device.log_export",
      "导出设备日志",
      "read",
      "medium",
      ["includeVendorLogs:boolean", "includeBugreport:boolean"],
      [
        "value:object=日志导出结果",
        "platform:string=识别到的平台",
        "vendorLogPath:string=厂商日志源路径",
        "fileCount:number=导出文件数",
        "byteSize:number=导出总字节数",
        "bugreportIncluded:boolean=是否包含 bugreport",
      ],
    ),
    entry("device.dumpsys", "读取系统服务信息", "read", "low", ["service"]),
    entry(
      "device.property_file.query",
      "查询设备属性文件",
      "read",
      "low",
      ["directory", "key?", "expectedValue?"],
      [
        "success:boolean=execution success",
        "value=主值",
        "matches:boolean=property match",
        "exists:boolean=file exists",
        "fileContent:string=full file content",
        "fieldValue:string=property value",
        "fieldExists:boolean=property exists",
      ],
    ),
    entry(
      "device.json_file.query",
      "匹配设备 JSON 文件",
      "read",
      "low",
      ["path", "expectedObject:object"],
      ["value=主值", "matches:boolean=是否匹配"],
    ),
    entry(
      "manual.task",
      "人工任务",
      "manual",
      "low",
      [
        "taskType",
        "instructions",
        "criteria?",
        "responseType?",
        "commentRequired:boolean?",
        "minimumAttachments:number?",
        "allowedEvidenceKinds:list?",
      ],
      ["value:any=人工提交值", "outcome:string=人工任务结果", "comment:string=人工备注", "submittedAt:string=提交时间"],
    ),
  ];
}

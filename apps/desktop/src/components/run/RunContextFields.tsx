// Fields of a run context shared by the run area and the case editor's verification.

import { deviceOptionLabel } from "../../lib/devices";
import type { DeviceDescriptor, ProjectBaselineDefinition } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";

export function DeviceField(props: {
  devices: DeviceDescriptor[];
  value: string;
  disabled: boolean;
  noneLabel: string;
  onChange: (serial: string) => void;
}) {
  return (
    <label className="field">
      <span className="field-label">目标设备</span>
      <VessamondSelect
        aria-label="目标设备"
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        <option value="">{props.noneLabel}</option>
        {props.devices
          .filter((d) => d.state === "device")
          .map((d) => (
            <option key={d.serial} value={d.serial}>
              {deviceOptionLabel(d)}
            </option>
          ))}
      </VessamondSelect>
    </label>
  );
}

export function MarketField(props: {
  baseline: ProjectBaselineDefinition;
  value: string;
  disabled: boolean;
  ariaLabel: string;
  onChange: (variant: string) => void;
}) {
  return (
    <label className="field">
      <span className="field-label">市场识别</span>
      <VessamondSelect
        aria-label={props.ariaLabel}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        <option value="">自动读取 {props.baseline.market_property}</option>
        {props.baseline.variants.map((v) => (
          <option key={v.id} value={v.id}>
            人工选择：{v.name}
          </option>
        ))}
      </VessamondSelect>
    </label>
  );
}

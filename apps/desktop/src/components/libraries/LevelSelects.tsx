// One select per feature level, each offering the values under the levels chosen above it.

import { chooseLevel } from "../../lib/baselines/sfLibrary";
import { VessamondSelect } from "../feedback/VessamondSelect";

export function LevelSelects(props: { options: string[][]; levels: string[]; labelled?: boolean; onLevels: (levels: string[]) => void }) {
  return (
    <>
      {props.options.map((values, depth) => {
        const select = (
          <VessamondSelect
            key={depth}
            aria-label={`第 ${depth + 1} 级`}
            value={props.levels[depth] ?? ""}
            onChange={(e) => props.onLevels(chooseLevel(props.levels, depth, e.target.value))}
          >
            <option value="">全部第 {depth + 1} 级</option>
            {values.map((v) => (
              <option key={v} value={v}>
                {v}
              </option>
            ))}
          </VessamondSelect>
        );
        return props.labelled ? (
          <label key={depth} className="field">
            <span className="field-label">第 {depth + 1} 级</span>
            {select}
          </label>
        ) : (
          select
        );
      })}
    </>
  );
}

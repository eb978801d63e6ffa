import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ArchiveSettingsDialog } from "./ArchiveSettingsDialog";

afterEach(cleanup);

describe("ArchiveSettingsDialog", () => {
  it("says why the root is asked for again when the stored setting could not be read", () => {
    render(
      <ArchiveSettingsDialog
        mode="required"
        settings={{ configured: false, root_path: null }}
        damagedReason="SQLite failed: invalid UTF-8 text at index: 0, name: root_path"
        onSaved={() => undefined}
      />,
    );
    expect(screen.getByRole("dialog").textContent).toContain(
      "已保存的证据目录设置无法读取，请重新选择证据目录（SQLite failed: invalid UTF-8 text at index: 0, name: root_path）。",
    );
    expect(screen.getByRole("button", { name: "选择证据目录" })).toBeTruthy();
  });

  it("asks for a first root without a notice", () => {
    render(
      <ArchiveSettingsDialog
        mode="required"
        settings={{ configured: false, root_path: null }}
        onSaved={() => undefined}
      />,
    );
    expect(screen.getByRole("dialog").textContent).not.toContain("无法读取");
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { nextEnabled, selectPlacement, VessamondSelect } from "./VessamondSelect";
import { useEditorSafety } from "./useEditorSafety";
import { useModalDialog } from "./useModalDialog";
import {
  NoticeLane,
  useWorkspaceFeedback,
  WorkspaceFeedbackProvider,
  type WorkspaceFeedback,
} from "./WorkspaceFeedback";

afterEach(cleanup);

let feedback: WorkspaceFeedback;
function Capture() {
  feedback = useWorkspaceFeedback();
  return null;
}

describe("feedback provider", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("removes each notice 4200 ms after its own start", () => {
    render(
      <WorkspaceFeedbackProvider>
        <Capture />
      </WorkspaceFeedbackProvider>,
    );
    act(() => feedback.notify("第一条", "error"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => feedback.notify("第二条"));
    expect(screen.getByRole("alert").textContent).toContain("第一条");
    expect(screen.getByRole("status").textContent).toContain("第二条");
    act(() => vi.advanceTimersByTime(3200));
    expect(screen.queryByText("第一条")).toBeNull();
    expect(screen.getByText("第二条")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText("第二条")).toBeNull();
  });

  it("puts notices into the window's lane while one is shown, and floats them without one", () => {
    function Window(props: { lane: boolean }) {
      return (
        <WorkspaceFeedbackProvider>
          <Capture />
          {props.lane && (
            <main>
              <NoticeLane />
            </main>
          )}
        </WorkspaceFeedbackProvider>
      );
    }
    const { rerender } = render(<Window lane />);
    act(() => feedback.notify("已保存"));
    expect(screen.getByRole("status").closest(".notice-lane")).not.toBeNull();

    rerender(<Window lane={false} />);
    expect(screen.getByRole("status").textContent).toContain("已保存");
    expect(screen.getByRole("status").closest(".notice-lane")).toBeNull();
  });

  it("keeps errors nearest the foot, and in a compact lane behind a count that opens them", () => {
    function Window(props: { compact: boolean }) {
      return (
        <WorkspaceFeedbackProvider>
          <Capture />
          <NoticeLane compact={props.compact} />
        </WorkspaceFeedbackProvider>
      );
    }
    const { rerender } = render(<Window compact={false} />);
    act(() => feedback.notify("出错了", "error"));
    act(() => feedback.notify("已保存", "success"));
    // The list stacks from the foot up: its first child is the lowest.
    const texts = () => [...document.querySelectorAll(".notice")].map((n) => n.textContent);
    expect(texts()).toEqual(["出错了", "已保存"]);

    rerender(<Window compact />);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "查看 2 条通知" }));
    expect(screen.getByRole("alert").textContent).toContain("出错了");
    fireEvent.keyDown(screen.getByRole("alert"), { key: "Escape" });
    expect(screen.getByRole("button", { name: "查看 2 条通知" }).getAttribute("aria-expanded")).toBe("false");
    // Escape also closes it while the focus stays on the count that opened it.
    fireEvent.click(screen.getByRole("button", { name: "查看 2 条通知" }));
    fireEvent.keyDown(screen.getByRole("button", { name: "收起 2 条通知" }), { key: "Escape" });
    expect(screen.getByRole("button", { name: "查看 2 条通知" }).getAttribute("aria-expanded")).toBe("false");
  });

  it("guards navigation only with unsaved changes; Escape answers no and keeps the flag", async () => {
    render(
      <WorkspaceFeedbackProvider>
        <Capture />
      </WorkspaceFeedbackProvider>,
    );
    const action = vi.fn();
    await act(() => feedback.guardNavigation(action));
    expect(action).toHaveBeenCalledTimes(1);

    act(() => feedback.setUnsavedChanges(true));
    let guarded!: Promise<void>;
    act(() => {
      guarded = feedback.guardNavigation(action);
    });
    expect(screen.getByRole("alertdialog").textContent).toContain("放弃未保存的更改？");
    fireEvent.keyDown(document, { key: "Escape" });
    await act(() => guarded);
    expect(action).toHaveBeenCalledTimes(1);

    act(() => {
      guarded = feedback.guardNavigation(action);
    });
    fireEvent.click(screen.getByRole("button", { name: "放弃更改" }));
    await act(() => guarded);
    expect(action).toHaveBeenCalledTimes(2);
    await act(() => feedback.guardNavigation(action));
    expect(action).toHaveBeenCalledTimes(3);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("refuses to be used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Capture />)).toThrow("useWorkspaceFeedback must be used inside WorkspaceFeedbackProvider");
  });
});

describe("editor safety", () => {
  function Editor(props: { save: (v: string) => Promise<void>; onError: (f: unknown) => void }) {
    const [value, setValue] = useState("a");
    const safety = useEditorSafety(value, true, props.save, "已保存", props.onError);
    return (
      <div>
        <input aria-label="值" value={value} onChange={(e) => setValue(e.target.value)} />
        <span>{safety.dirty ? "dirty" : "clean"}</span>
      </div>
    );
  }

  it("saves with Ctrl+Shift+S but not Ctrl+Alt+S, and keeps an edit made while saving unsaved", async () => {
    let finish!: () => void;
    const save = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(
      <WorkspaceFeedbackProvider>
        <Editor save={save} onError={() => {}} />
      </WorkspaceFeedbackProvider>,
    );
    fireEvent.change(screen.getByLabelText("值"), { target: { value: "b" } });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true, altKey: true });
    expect(save).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    expect(save).toHaveBeenCalledWith("b");
    fireEvent.change(screen.getByLabelText("值"), { target: { value: "c" } });
    await act(async () => finish());
    expect(screen.getByText("dirty")).toBeTruthy();
    expect(screen.getByText("已保存")).toBeTruthy();
  });

  it.each([
    ["nothing typed while it ran", null, true, "clean"],
    ["a letter typed while it ran", "c", false, "dirty"],
    ["the save failed", null, false, "dirty"],
  ])("saveClean: %s", async (name, typed, answer, state) => {
    let finish!: () => void;
    let fail!: (e: Error) => void;
    const save = vi.fn(() => new Promise<void>((resolve, reject) => ((finish = resolve), (fail = reject))));
    let result: boolean | undefined;
    function CleanEditor() {
      const [value, setValue] = useState("a");
      const safety = useEditorSafety(value, true, save, "已保存", () => {});
      return (
        <div>
          <input aria-label="值" value={value} onChange={(e) => setValue(e.target.value)} />
          <button type="button" onClick={() => void safety.saveClean().then((r) => (result = r))}>
            保存修改
          </button>
          <span>{safety.dirty ? "dirty" : "clean"}</span>
        </div>
      );
    }
    render(
      <WorkspaceFeedbackProvider>
        <CleanEditor />
      </WorkspaceFeedbackProvider>,
    );
    fireEvent.change(screen.getByLabelText("值"), { target: { value: "b" } });
    fireEvent.click(screen.getByRole("button", { name: "保存修改" }));
    if (typed) fireEvent.change(screen.getByLabelText("值"), { target: { value: typed } });
    await act(async () => (name === "the save failed" ? fail(new Error("保存失败")) : finish()));
    expect(result).toBe(answer);
    expect(screen.getByText(state)).toBeTruthy();
  });

  it("stays dirty after a failed save and reports without a success notice", async () => {
    const onError = vi.fn();
    render(
      <WorkspaceFeedbackProvider>
        <Editor save={() => Promise.reject(new Error("保存失败"))} onError={onError} />
      </WorkspaceFeedbackProvider>,
    );
    fireEvent.change(screen.getByLabelText("值"), { target: { value: "b" } });
    await act(async () => {
      fireEvent.keyDown(window, { key: "s", metaKey: true });
    });
    expect(onError).toHaveBeenCalled();
    expect(screen.getByText("dirty")).toBeTruthy();
    expect(screen.queryByText("已保存")).toBeNull();
  });
});

describe("modal dialog routine", () => {
  function Dialog(props: { autoFocusField: boolean }) {
    const ref = useModalDialog(() => {});
    return (
      <div role="dialog" ref={ref}>
        <button type="button">关闭</button>
        <input aria-label="搜索" autoFocus={props.autoFocusField} />
      </div>
    );
  }
  const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

  it.each([
    ["an autofocused search field keeps the focus", true, "搜索"],
    ["without one the first control takes it", false, "关闭"],
  ])("first focus: %s", async (_, autoFocusField, name) => {
    render(<Dialog autoFocusField={autoFocusField} />);
    await nextFrame();
    await nextFrame();
    expect(document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent).toBe(name);
  });

  it("gives the focus back to the control that opened it, also when a field took it at once", async () => {
    function ClosingDialog(props: { onClose: () => void }) {
      const ref = useModalDialog(props.onClose);
      return (
        <div role="dialog" ref={ref}>
          <input aria-label="搜索" autoFocus />
        </div>
      );
    }
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            添加
          </button>
          {open && <ClosingDialog onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "添加" });
    opener.focus();
    fireEvent.click(opener);
    await nextFrame();
    expect(document.activeElement).toBe(screen.getByLabelText("搜索"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("select control", () => {
  it("shows the first option for an unknown value and 请选择 without options", () => {
    render(
      <>
        <VessamondSelect aria-label="设备" value="x" onChange={() => {}}>
          <option value="a">甲</option>
          <>
            <option value="b">乙</option>
          </>
        </VessamondSelect>
        <VessamondSelect aria-label="空" value="" onChange={() => {}} />
      </>,
    );
    expect(screen.getByRole("combobox", { name: "设备" }).textContent).toBe("甲");
    expect(screen.getByRole("combobox", { name: "空" }).textContent).toBe("请选择");
  });

  it("skips disabled options with the arrow keys, wraps around and reports the choice like a native select", () => {
    const onChange = vi.fn();
    render(
      <VessamondSelect aria-label="结果" value="a" onChange={onChange}>
        <option value="a">甲</option>
        <option value="b" disabled>
          乙
        </option>
        <option value="c">丙</option>
      </VessamondSelect>,
    );
    const trigger = screen.getByRole("combobox", { name: "结果" });
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(screen.getByRole("listbox", { name: "结果选项" })).toBeTruthy();
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(trigger.getAttribute("aria-activedescendant")).toMatch(/-options-2$/);
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    expect(trigger.getAttribute("aria-activedescendant")).toMatch(/-options-0$/);
    fireEvent.keyDown(trigger, { key: "ArrowUp" });
    fireEvent.keyDown(trigger, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith({ target: { value: "c" }, currentTarget: { value: "c" } });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(nextEnabled([{ value: "", label: "", disabled: true }], 0, 1)).toBe(0);
  });

  it("opens above near the bottom of the window when there is more room there", () => {
    const viewport = { width: 1180, height: 720 };
    const nearBottom = selectPlacement({ top: 640, bottom: 676, left: 900, width: 300 }, viewport, 12);
    expect(nearBottom).toEqual({ side: "above", maxHeight: 288, top: 346, left: 870, width: 300 });
    const high = selectPlacement({ top: 100, bottom: 136, left: 5, width: 100 }, viewport, 2);
    expect(high).toEqual({ side: "below", maxHeight: 96, top: 142, left: 10, width: 160 });
  });
});

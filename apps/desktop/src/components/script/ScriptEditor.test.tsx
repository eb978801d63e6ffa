import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ScriptEditor } from "./ScriptEditor";

afterEach(cleanup);

let owner = "";
function Owner() {
  const [value, setValue] = useState("echo 1");
  owner = value;
  return (
    <ScriptEditor
      value={value}
      interpreter="shell"
      disabled={false}
      onChange={setValue}
      onInterpreterChange={() => {}}
      onError={() => {}}
    />
  );
}

describe("script editor", () => {
  it("keeps the hidden text area and the code editor on the same text, whichever is edited", () => {
    const { container } = render(<Owner />);
    const view = EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
    const area = screen.getByLabelText("脚本内容") as HTMLTextAreaElement;
    act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: "\necho 2" } }));
    expect(owner).toBe("echo 1\necho 2");
    expect(area.value).toBe("echo 1\necho 2");
    fireEvent.change(area, { target: { value: "echo 3" } });
    expect(owner).toBe("echo 3");
    expect(view.state.doc.toString()).toBe("echo 3");
  });
});

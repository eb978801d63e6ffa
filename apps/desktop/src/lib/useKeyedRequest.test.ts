import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { keepSameLead, requestKey, useKeyedRequest, type KeyedRequestOptions } from "./useKeyedRequest";

/** A fetcher whose answers the test releases one by one, by key. */
function heldAnswers() {
  const waiting = new Map<string, { resolve: (v: string) => void; reject: (e: unknown) => void }>();
  const asked: string[] = [];
  return {
    asked,
    fetchFor: (key: string) => () =>
      new Promise<string>((resolve, reject) => {
        asked.push(key);
        waiting.set(key, { resolve, reject });
      }),
    answer: (key: string) => act(async () => waiting.get(key)!.resolve(`answer ${key}`)),
    fail: (key: string) => act(async () => waiting.get(key)!.reject(new Error(`failed ${key}`))),
  };
}

function mount(first: string | null, options: KeyedRequestOptions = {}) {
  const held = heldAnswers();
  const hook = renderHook(({ key }) => useKeyedRequest(key, held.fetchFor(key ?? ""), options), {
    initialProps: { key: first },
  });
  return { ...held, ...hook };
}

describe("keyed request", () => {
  it("takes only the answer or failure for the key now asked", async () => {
    const onError = vi.fn();
    const h = mount("a", { onError });
    expect(h.result.current).toMatchObject({ data: null, pending: true, fresh: false });
    h.rerender({ key: "b" });
    await h.answer("a");
    expect(h.result.current).toMatchObject({ data: null, pending: true });
    h.rerender({ key: "c" });
    await h.fail("b");
    expect(onError).not.toHaveBeenCalled();
    expect(h.result.current.error).toBeNull();
    await h.answer("c");
    expect(h.result.current).toMatchObject({ data: "answer c", pending: false, fresh: true, error: null });
    expect(h.asked).toEqual(["a", "b", "c"]);

    // Back to a key asked before: asked again, and the new failure is told.
    h.rerender({ key: "a" });
    expect(h.result.current).toMatchObject({ data: null, pending: true });
    await h.fail("a");
    expect(onError).toHaveBeenCalledTimes(1);
    expect(h.result.current).toMatchObject({ data: null, pending: false });
    expect(String(h.result.current.error)).toMatch(/failed a/);
  });

  it("asks nothing without a key and drops what a key that went away answers", async () => {
    const h = mount(null);
    expect(h.result.current).toMatchObject({ data: null, pending: false, error: null });
    expect(h.asked).toEqual([]);
    h.rerender({ key: "a" });
    h.rerender({ key: null });
    await h.answer("a");
    expect(h.result.current).toMatchObject({ data: null, pending: false });
  });

  it("keeps an answer of the same lead while the next is asked and after it failed, never as fresh", async () => {
    const first = requestKey(1, ["EU"]);
    const h = mount(first, { keep: keepSameLead });
    await h.answer(first);
    const second = requestKey(1, ["EU", "CN"]);
    h.rerender({ key: second });
    expect(h.result.current).toMatchObject({ data: `answer ${first}`, fresh: false, pending: true });
    await h.fail(second);
    expect(h.result.current).toMatchObject({ data: `answer ${first}`, fresh: false, pending: false });
    // Another lead (another file): nothing of the first is shown.
    h.rerender({ key: requestKey(2, ["EU"]) });
    expect(h.result.current).toMatchObject({ data: null, pending: true });
  });
});

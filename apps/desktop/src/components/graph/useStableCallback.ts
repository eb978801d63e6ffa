// A handler whose identity never changes, so that the memoised parts of the canvas it is handed
// to are not drawn again on every render of the editor around them.

import { useCallback, useLayoutEffect, useRef } from "react";

/** A function of stable identity that calls the newest `fn`. */
export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

import { useEffect, useRef } from "react";

export const POLL_FIRST_MS = 300;
export const POLL_NEXT_MS = 500;

/**
 * While `key` (ids joined by "|") is not empty: read every id at once 300 ms after the key
 * formed, then 500 ms after each round ends. A new key or unmounting stops the poll and
 * drops the answer of a running round.
 */
export function usePoll<T>(
  key: string,
  read: (id: string) => Promise<T>,
  apply: (results: T[]) => void,
  onError: (failure: unknown) => void,
): void {
  const latest = useRef({ read, apply, onError });
  latest.current = { read, apply, onError };
  useEffect(() => {
    if (!key) return;
    const ids = key.split("|");
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      try {
        const results = await Promise.all(ids.map((id) => latest.current.read(id)));
        if (!stopped) latest.current.apply(results);
      } catch (failure) {
        if (!stopped) latest.current.onError(failure);
      }
      if (!stopped) timer = setTimeout(() => void round(), POLL_NEXT_MS);
    };
    timer = setTimeout(() => void round(), POLL_FIRST_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [key]);
}

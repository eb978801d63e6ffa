// Asking the back end for data that depends on a choice the user can change while the answer is
// on its way (a chosen file, a selection, the working copy): the answer belongs to the key it was
// asked for, and only the answer for the key now asked is taken.

import { useEffect, useRef, useState } from "react";

export interface KeyedRequest<A> {
  /** The answer for the current key; with `keep`, the last kept answer until the next one arrives. */
  data: A | null;
  /** Whether `data` answers the current key (not a kept earlier one). */
  fresh: boolean;
  /** An answer for the current key is on its way. */
  pending: boolean;
  /** The failure of the current key's request. */
  error: unknown;
}

export interface KeyedRequestOptions {
  /** Whether the answer for `shownKey` stays shown while the one for `key` is asked (and after it failed). */
  keep?: (shownKey: string, key: string) => boolean;
  /** Told of the current key's failure, once. */
  onError?: (failure: unknown) => void;
}

interface Held<A> {
  /** The key last asked. */
  asked: string | null;
  data: A | null;
  /** The key `data` answers. */
  dataKey: string | null;
  pending: boolean;
  error: unknown;
}

const nothing = { asked: null, data: null, dataKey: null, pending: false, error: null };

/**
 * Asks `fetch` whenever `key` changes (nothing while it is null). An answer or failure that
 * arrives after the key moved on is dropped, so the choice and its answer always belong together.
 */
export function useKeyedRequest<A>(
  key: string | null,
  fetch: () => Promise<A>,
  options: KeyedRequestOptions = {},
): KeyedRequest<A> {
  const latest = useRef({ fetch, options });
  latest.current = { fetch, options };
  const [held, setHeld] = useState<Held<A>>(nothing);

  useEffect(() => {
    if (key === null) {
      setHeld(nothing);
      return;
    }
    let current = true;
    setHeld((h) => ({ ...h, asked: key, pending: true, error: null }));
    let answer: Promise<A>;
    try {
      answer = latest.current.fetch();
    } catch (failure) {
      answer = Promise.reject(failure);
    }
    answer.then(
      (data) => {
        if (current) setHeld({ asked: key, data, dataKey: key, pending: false, error: null });
      },
      (failure: unknown) => {
        if (!current) return;
        setHeld((h) => ({ ...h, pending: false, error: failure }));
        latest.current.options.onError?.(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [key]);

  // Derived here rather than in the effect, so the render in which the key changes already
  // shows nothing of the old key's answer.
  const asked = key !== null && held.asked === key;
  const fresh = key !== null && held.dataKey === key;
  const kept = key !== null && held.dataKey !== null && (latest.current.options.keep?.(held.dataKey, key) ?? false);
  return {
    data: fresh || kept ? held.data : null,
    fresh,
    pending: key !== null && (!asked || held.pending),
    error: asked ? held.error : null,
  };
}

/** `keep` for answers that stay shown while any next key is asked. */
export const keepAlways = () => true;

/** A key of several parts (ids, flags, lists), for `keepSameLead`. */
export function requestKey(lead: string | number, ...rest: unknown[]): string {
  return JSON.stringify([lead, ...rest]);
}

const leadOf = (key: string) => (JSON.parse(key) as unknown[])[0];

/** `keep` for keys made by `requestKey`: the answer stays while the next key has the same lead. */
export const keepSameLead = (shownKey: string, key: string) => leadOf(shownKey) === leadOf(key);

import { useEffect, useState } from "react";

/**
 * `value` once it has stayed the same for `ms`; null until it first has. Work that follows every
 * change of a value (a check of a whole working copy) waits for the user to pause.
 */
export function useSettled<T>(value: T, ms: number): T | null {
  const [settled, setSettled] = useState<T | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(() => value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

import { useEffect } from "react";

/** Runs `fn` once, after the component's first render. */
export function useMount(fn: () => void): void {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => fn(), []);
}

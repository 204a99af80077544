import { useEffect, useRef } from "react";

/** Runs `fn` once per mounted component; later renders, even with a new `fn`, do not. */
export function useSingleRunEffect(fn: () => void): void {
  const ran = useRef(false);
  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    fn();
  });
}

import { useEffect, useState, type ReactNode } from "react";

/** Renders nothing in the first render and its children from then on. */
export function ClientOnly({ children }: { children?: ReactNode }) {
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  return mounted ? <>{children}</> : null;
}

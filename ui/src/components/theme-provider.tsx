import { useEffect, type ReactNode } from "react";
import { applyTheme, DARK_QUERY, resolveTheme, type Theme } from "@/theme/theme";

/** Keeps the document's theme class in step with the chosen theme ("system" by default). */
export function ThemeProvider({ theme = "system", children }: { theme?: Theme; children?: ReactNode }) {
  useEffect(() => {
    applyTheme(resolveTheme(theme));
    if (theme !== "system" || !window.matchMedia) return;
    const media = window.matchMedia(DARK_QUERY);
    const changed = () => applyTheme(resolveTheme("system"));
    media.addEventListener("change", changed);
    return () => media.removeEventListener("change", changed);
  }, [theme]);
  return <>{children}</>;
}

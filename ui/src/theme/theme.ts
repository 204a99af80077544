// The theme is a class on the document element. "system" follows the desktop's light or dark
// setting; the page's start script applies it before the first paint.
export type Theme = "light" | "dark" | "system";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

export function resolveTheme(theme: Theme): "light" | "dark" {
  if (theme !== "system") return theme;
  return typeof window !== "undefined" && window.matchMedia?.(DARK_QUERY).matches ? "dark" : "light";
}

/** Sets the class, with transitions suppressed while the colours switch. */
export function applyTheme(resolved: "light" | "dark"): void {
  const root = document.documentElement;
  if (root.classList.contains(resolved) && !root.classList.contains(resolved === "dark" ? "light" : "dark")) return;
  const pause = document.createElement("style");
  pause.textContent = "*,*::before,*::after{transition:none!important}";
  document.head.appendChild(pause);
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  root.style.colorScheme = resolved;
  // Reading a computed style flushes the change before transitions come back.
  void window.getComputedStyle(document.body).opacity;
  setTimeout(() => pause.remove(), 1);
}

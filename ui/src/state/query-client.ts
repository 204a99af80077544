// The window's query cache: gateway reads and command results are cached per key, read again
// when the window regains focus (at most once every 5 s) or the connection returns.
import { focusManager, QueryClient } from "@tanstack/react-query";

export const REFOCUS_INTERVAL_MS = 5000;

// Windows of a desktop application keep their visibility when another window takes the
// focus, so focus and blur count as well as visibility changes. Interval reads pause while the
// window is unfocused unless their query runs them in the background (Home's polls do).
focusManager.setEventListener((onFocus) => {
  if (typeof window === "undefined") return;
  const focused = () => onFocus(true);
  const blurred = () => onFocus(false);
  const visibility = () => onFocus(document.visibilityState === "visible");
  window.addEventListener("focus", focused);
  window.addEventListener("blur", blurred);
  document.addEventListener("visibilitychange", visibility);
  return () => {
    window.removeEventListener("focus", focused);
    window.removeEventListener("blur", blurred);
    document.removeEventListener("visibilitychange", visibility);
  };
});

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: REFOCUS_INTERVAL_MS,
        refetchOnWindowFocus: true,
        refetchOnReconnect: true,
        retry: 3,
        retryDelay: (failures) => Math.min(250 * 2 ** failures, 2000),
      },
    },
  });
}

// Renders a page as a window does: its own atom store with a token, its own query cache
// (no retries, so failures show at once), optionally a gateway address and a settings row
// already read.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import type { ReactElement } from "react";
import { SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { gatewayUrlAtom, tokenAtom } from "@/state/token";

export interface PageOptions {
  gatewayUrl?: string;
  settingsRow?: Record<string, unknown>;
}

export function renderPage(page: ReactElement, options: PageOptions = {}) {
  const store = createStore();
  store.set(tokenAtom, "test-token");
  if (options.gatewayUrl) store.set(gatewayUrlAtom, options.gatewayUrl);
  const queryClient = new QueryClient({
    defaultOptions: { queries: { retry: false, staleTime: Number.POSITIVE_INFINITY } },
  });
  if (options.settingsRow) queryClient.setQueryData([...SETTINGS_ROW_QUERY_KEY], options.settingsRow);
  const view = render(
    <Provider store={store}>
      <QueryClientProvider client={queryClient}>{page}</QueryClientProvider>
    </Provider>,
  );
  return { ...view, store, queryClient };
}

/** Markers that hostile content would set if any of it ran. */
export const HOSTILE = {
  script: '<script>window.__lirnPwned = "script"</script>',
  img: '<img src=x onerror="window.__lirnPwned = \'img\'">',
  svg: '<svg onload="window.__lirnPwned = \'svg\'"></svg>',
  link: '<a href="javascript:window.__lirnPwned=\'link\'">click</a>',
  mdLink: "[click](javascript:window.__lirnPwned='md')",
  breakout: '</mark><img src=x onerror="window.__lirnPwned = \'mark\'"><mark>',
};

export const HOSTILE_TEXT = Object.values(HOSTILE).join(" ");

export function pwned(): unknown {
  return (window as unknown as { __lirnPwned?: unknown }).__lirnPwned;
}

// Renders a page as a window does: its own atom store with a token, its own query cache (no
// retries, so failures show at once), its tooltip provider, optionally the address of the
// test's gateway and a settings row already read. Also the hostile markup page tests feed in,
// and the check that none of it ran.
import { configure, render } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createStore, Provider } from "jotai";
import type { ReactElement } from "react";
import { TooltipProvider } from "@/components/tooltip";
import { SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { gatewayUrlAtom, tokenAtom } from "@/state/token";

// Pages answer over real HTTP; a loaded machine may take longer than the default second.
configure({ asyncUtilTimeout: 10000 });

export interface PageOptions {
  gatewayUrl?: string;
  /** The window's gateway token; a fake gateway takes any. */
  token?: string;
  settingsRow?: Record<string, unknown>;
  /** A query cache of the test's own, with other defaults than the page tests' one. */
  queryClient?: QueryClient;
}

export function renderPage(page: ReactElement, options: PageOptions = {}) {
  const store = createStore();
  store.set(tokenAtom, options.token ?? "test-token");
  if (options.gatewayUrl) store.set(gatewayUrlAtom, options.gatewayUrl);
  const queryClient =
    options.queryClient ??
    new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Number.POSITIVE_INFINITY } } });
  if (options.settingsRow) queryClient.setQueryData([...SETTINGS_ROW_QUERY_KEY], options.settingsRow);
  const view = render(
    <Provider store={store}>
      <QueryClientProvider client={queryClient}>
        <TooltipProvider>{page}</TooltipProvider>
      </QueryClientProvider>
    </Provider>,
  );
  return { ...view, store, queryClient };
}

export function setLocation(search: string): void {
  window.history.replaceState(null, "", `/popups/test${search}`);
}

// Markup runs in the document's own window, not the test's global, so a marker leaves its
// trace on the document's body where both can see it.
const mark = (name: string) => `document.body.dataset.lirnPwned='${name}'`;

/** Markers that hostile content would set if any of it ran. */
export const HOSTILE = {
  script: `<script>${mark("script")}</script>`,
  img: `<img src=x onerror="${mark("img")}">`,
  svg: `<svg onload="${mark("svg")}"></svg>`,
  link: `<a href="javascript:${mark("link")}">click</a>`,
  mdLink: `[click](javascript:${mark("md")})`,
  breakout: `</mark><img src=x onerror="${mark("mark")}"><mark>`,
};

export const HOSTILE_TEXT = Object.values(HOSTILE).join(" ");

/**
 * What a hostile marker that ran left behind, or undefined. jsdom loads no image and follows no
 * link on its own, so first do what a browser and its user would: fire every inline handler's
 * event and run every javascript: link's code.
 */
export function pwned(): string | undefined {
  for (const el of document.body.querySelectorAll("*")) {
    for (const { name } of [...el.attributes]) {
      if (name.startsWith("on")) el.dispatchEvent(new Event(name.slice(2)));
    }
    if (el instanceof HTMLAnchorElement && el.protocol === "javascript:") {
      try {
        (0, eval)(decodeURIComponent(el.href.slice("javascript:".length)));
      } catch {
        // A link that throws (as React's replacement for a blocked one does) leaves no trace.
      }
    }
  }
  return document.body.dataset.lirnPwned;
}

// Renders a page as a window would: its own query cache and atom store, its tooltip provider,
// and the real gateway client pointed at the test's gateway.
import { configure, render } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Provider as AtomProvider } from "jotai";
import type { ReactElement } from "react";
import { TooltipProvider } from "@/components/tooltip";

// Pages answer over real HTTP; a loaded machine may take longer than the default second.
configure({ asyncUtilTimeout: 10000 });

export function renderPage(page: ReactElement) {
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 5000 } } });
  const view = render(
    <AtomProvider>
      <QueryClientProvider client={queryClient}>
        <TooltipProvider>{page}</TooltipProvider>
      </QueryClientProvider>
    </AtomProvider>,
  );
  return { ...view, queryClient };
}

export function setLocation(search: string): void {
  window.history.replaceState(null, "", `/popups/test${search}`);
}

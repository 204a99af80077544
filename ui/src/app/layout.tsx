// Every window: theme, toasts, the window's query cache and atom store, the tooltip provider
// that every layout's pages share, and the token bootstrap. No page renders, and so no gateway request goes out, before the token is here.
import { QueryClientProvider } from "@tanstack/react-query";
import { createStore, Provider, useAtomValue, useSetAtom } from "jotai";
import { useEffect, useState } from "react";
import { Outlet } from "react-router";
import { Toaster } from "sonner";
import { ThemeProvider } from "@/components/theme-provider";
import { TooltipProvider } from "@/components/tooltip";
import { useMount } from "@/hooks/use-mount";
import { useSingleRunEffect } from "@/hooks/use-single-run-effect";
import { startCrashReporting } from "@/lib/crash-reporting";
import { invoke } from "@/shell/commands";
import { createQueryClient } from "@/state/query-client";
import { tokenAtom } from "@/state/token";

interface WindowOpenAnswer {
  jwtToken: string;
}

function TokenGate() {
  const token = useAtomValue(tokenAtom);
  const setToken = useSetAtom(tokenAtom);
  useSingleRunEffect(() => {
    invoke<WindowOpenAnswer>("on_window_open").then(
      (answer) => setToken(answer.jwtToken),
      // Nothing retries: the window stays an empty themed document.
      (e) => console.error("on_window_open failed:", e),
    );
  });
  useEffect(() => {
    if (!token) return;
    // Two frames: the route's first paint has happened once the second one starts.
    requestAnimationFrame(() => requestAnimationFrame(() => console.info("Window rendered its route")));
  }, [token]);
  return token ? <Outlet /> : null;
}

export default function RootLayout() {
  const [store] = useState(() => createStore());
  const [queryClient] = useState(() => createQueryClient());
  useMount(() => startCrashReporting());
  return (
    <Provider store={store}>
      <ThemeProvider theme="system">
        <Toaster position="top-right" offset={{ top: 56, right: 8 }} toastOptions={{ className: "text-xs" }} />
        <QueryClientProvider client={queryClient}>
          <TooltipProvider>
            <TokenGate />
          </TooltipProvider>
        </QueryClientProvider>
      </ThemeProvider>
    </Provider>
  );
}

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import IndexPage from "@/app/page";
import StartPage from "@/app/start/page";
import { SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { gatewayUrlAtom } from "@/state/token";

type Handler = () => Promise<unknown>;

function installBridge(commands: Record<string, Handler>) {
  const invoke = vi.fn((cmd: string) => {
    const handler = commands[cmd];
    return handler ? handler() : Promise.reject(new Error(`unexpected command ${cmd}`));
  });
  window.lirn = { label: "main", invoke, service: vi.fn(async () => undefined), listen: vi.fn(() => () => {}) };
  return invoke;
}

function after<T>(ms: number, value: T): Handler {
  return () => new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

function renderAt(path: string) {
  const router = createMemoryRouter(
    [
      { path: "/", element: <IndexPage /> },
      { path: "/start", element: <StartPage /> },
      { path: "/start/models", element: <p>models page</p> },
    ],
    { initialEntries: [path] },
  );
  const queryClient = new QueryClient();
  // A read the page starts meets a closed port.
  const store = createStore();
  store.set(gatewayUrlAtom, "http://127.0.0.1:1");
  render(
    <Provider store={store}>
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </Provider>,
  );
  const settingsRead = () => queryClient.getQueryState([...SETTINGS_ROW_QUERY_KEY]);
  return Object.assign(router, { settingsRead });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Steps through `ms` in slices, noting after each slice which of `texts` was on screen. */
async function watch(ms: number, texts: string[], slice = 100) {
  const seen: Array<[number, string | null]> = [];
  for (let t = slice; t <= ms; t += slice) {
    await advance(slice);
    seen.push([t, texts.find((x) => screen.queryByText(x)) ?? null]);
  }
  return seen;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  delete window.lirn;
});

describe("IndexPage", () => {
  it("shows Loading... for five seconds while status keeps failing, then opens /start", async () => {
    const invoke = installBridge({ status: () => Promise.reject(new Error("No database pool found")) });
    const router = renderAt("/");
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await advance(4_900);
    expect(router.state.location.pathname).toBe("/");
    expect(invoke).toHaveBeenCalledTimes(7);
    await advance(100);
    expect(router.state.location.pathname).toBe("/start");
  });

  it("opens /start at once when status answers false", async () => {
    installBridge({ status: async () => false, initialize: () => new Promise(() => {}) });
    const router = renderAt("/");
    await advance(0);
    expect(router.state.location.pathname).toBe("/start");
  });
});

describe("StartPage", () => {
  const quick = { start_processes: async () => "Started", start_queue_worker: async () => "Started" };

  it("shows nothing when initialize answers within a second", async () => {
    const invoke = installBridge({ initialize: after(600, "Initialized"), ...quick });
    const router = renderAt("/start");
    const seen = await watch(2_000, ["Downloading...", "Starting..."]);
    expect(seen.filter(([, text]) => text !== null)).toEqual([]);
    expect(router.state.location.pathname).toBe("/start/models");
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(["initialize", "start_processes", "start_queue_worker"]);
    // The services answered: the next page's settings read went out already.
    expect(router.settingsRead()).toBeDefined();
  });

  it("shows Downloading... from one second until initialize answers, and retries it without limit", async () => {
    let attempts = 0;
    installBridge({
      initialize: () => (++attempts < 4 ? Promise.reject(new Error("Failed to download deno")) : after(2_500, "Initialized")()),
      ...quick,
    });
    const router = renderAt("/start");
    // Attempts at 0, 50, 150 fail; the fourth at 350 answers at 2,850.
    const seen = await watch(3_000, ["Downloading..."]);
    const shown = seen.filter(([, text]) => text).map(([t]) => t);
    expect(shown[0]).toBe(1_000);
    expect(shown.at(-1)).toBe(2_800);
    expect(attempts).toBe(4);
    expect(router.state.location.pathname).toBe("/start/models");
  });

  it("shows Starting... while start_processes takes ten seconds, and moves on at its time limit", async () => {
    let startProcessesDone = false;
    const invoke = installBridge({
      initialize: async () => "Initialized",
      start_processes: () =>
        new Promise((resolve) =>
          setTimeout(() => {
            startProcessesDone = true;
            resolve("Started");
          }, 10_000),
        ),
      start_queue_worker: after(300, "Started"),
    });
    const router = renderAt("/start");
    const seen = await watch(6_000, ["Starting...", "Downloading..."]);
    const shown = seen.filter(([, text]) => text === "Starting...").map(([t]) => t);
    expect(seen.some(([, text]) => text === "Downloading...")).toBe(false);
    expect(shown[0]).toBe(1_000);
    // The worker call goes out at the 5 s limit and answers 300 ms later.
    expect(shown.at(-1)).toBe(5_200);
    expect(router.state.location.pathname).toBe("/start/models");
    expect(startProcessesDone).toBe(false);
    expect(router.settingsRead()).toBeUndefined();
    expect(invoke.mock.calls.map(([cmd]) => cmd)).toEqual(["initialize", "start_processes", "start_queue_worker"]);
  });
});

// Measures in the page and posts the figures to the benchmark driver:
//  tab: the Plugins tab from mounting to its cards painted, beside the bare reads of the same
//       rows through the same client;
//  log: the log dialog from opening to a 5 MB log painted in colour, beside the same text
//       without colour codes in the same dialog; then frame times while it scrolls.
import "./bench.css";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createStore, Provider as AtomProvider } from "jotai";
import PluginsTab from "@/app/tabs/plugins/page";
import { LogDialog } from "@/app/tabs/plugins/log-dialog";
import { tokenAtom } from "@/state/token";
import { createGatewayClient } from "@/gateway/client";
import { BENCH_GATEWAY_URL } from "./use-postgrest";
import { readPlugins, readRuns } from "@/lib/plugin-queries";
import type { PluginId, RunId, RunRow } from "@/lib/plugin-types";

const params = new URLSearchParams(location.search);
const report = params.get("report")!;
const rounds = Number(params.get("rounds") ?? 5);
let logText = "";

window.lirn = {
  label: "main",
  invoke: async (cmd: string) => (cmd === "get_run_logs" ? logText : null),
  service: async (svc: string, cmd: string) => (svc === "notification" && cmd === "is_permission_granted" ? true : null),
  listen: () => () => {},
};

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const painted = async () => {
  await frame();
  await frame();
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function until(test: () => boolean, what: string) {
  const end = performance.now() + 120000;
  while (!test()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 0));
  }
}

function mount(node: React.ReactNode): Root {
  const root = createRoot(document.getElementById("root")!);
  root.render(node);
  return root;
}

async function benchTab() {
  const store = createStore();
  store.set(tokenAtom, params.get("token")!);
  const client = createGatewayClient(params.get("token")!, BENCH_GATEWAY_URL);
  const expected = Number(params.get("plugins"));
  const bare: number[] = [];
  const tab: number[] = [];
  for (let i = 0; i < rounds; i++) {
    let t0 = performance.now();
    const [p, r] = await Promise.all([readPlugins(client), readRuns(client)]);
    if (p.error || r.error || p.data!.length !== expected) throw new Error("bare read failed");
    bare.push(performance.now() - t0);

    const queryClient = new QueryClient();
    t0 = performance.now();
    const root = mount(
      <AtomProvider store={store}>
        <QueryClientProvider client={queryClient}>
          <PluginsTab />
        </QueryClientProvider>
      </AtomProvider>,
    );
    await until(
      () =>
        document.querySelectorAll('[role="button"][aria-label]').length === expected &&
        document.querySelectorAll('[aria-label="Show logs"]').length === expected,
      "the cards",
    );
    await painted();
    tab.push(performance.now() - t0);
    root.unmount();
  }
  return { bare_ms: median(bare), tab_ms: median(tab), ratio: median(tab) / median(bare), bare, tab };
}

function makeLog(bytes: number, coloured: boolean): string {
  const colours = [31, 32, 33, 34, 35, 36, 0];
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const code = i % 20 === 0 && coloured ? `\x1b[${colours[(i / 20) % colours.length]}m` : "";
    const line = `${code}2026-03-01T10:00:00.${String(i % 1000).padStart(3, "0")}Z fetched page ${i} of the archive in 250ms\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join("");
}

async function openLog(text: string): Promise<{ open_ms: number; frames: number[] }> {
  logText = text;
  const run: RunRow = { id: "r" as RunId, plugin_id: "p" as PluginId, state: "failed", updated_at: new Date().toISOString(), meta: {} };
  const t0 = performance.now();
  const root = mount(
    <QueryClientProvider client={new QueryClient()}>
      <LogDialog pluginName="Bench" run={run} open onOpenChange={() => {}} />
    </QueryClientProvider>,
  );
  await until(() => (document.querySelector('[data-testid="log-view"]')?.textContent?.length ?? 0) > 1000, "the log");
  await painted();
  const open_ms = performance.now() - t0;
  const view = document.querySelector<HTMLElement>('[data-testid="log-view"]')!;
  const frames: number[] = [];
  let last = await frame();
  for (let i = 0; i < 120; i++) {
    view.scrollTop += 400;
    view.scrollLeft = i % 2 ? 0 : 40;
    const now = await frame();
    frames.push(now - last);
    last = now;
  }
  root.unmount();
  return { open_ms, frames };
}

async function benchLog() {
  const bytes = 5 * 1024 * 1024;
  const coloured = makeLog(bytes, true);
  const plain = makeLog(bytes, false);
  const c: number[] = [];
  const p: number[] = [];
  let frames: number[] = [];
  for (let i = 0; i < rounds; i++) {
    p.push((await openLog(plain)).open_ms);
    const r = await openLog(coloured);
    c.push(r.open_ms);
    frames = frames.concat(r.frames);
  }
  const sorted = [...frames].sort((a, b) => a - b);
  return {
    log_bytes: coloured.length,
    plain_ms: median(p),
    coloured_ms: median(c),
    ratio: median(c) / median(p),
    scroll_frame_median_ms: median(frames),
    scroll_frame_p95_ms: sorted[Math.floor(sorted.length * 0.95)],
  };
}

void (async () => {
  let body: unknown;
  try {
    body = params.get("mode") === "log" ? await benchLog() : await benchTab();
  } catch (e) {
    body = { error: String(e) };
  }
  await fetch(report, { method: "POST", body: JSON.stringify(body) });
})();

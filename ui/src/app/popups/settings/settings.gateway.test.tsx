// The Settings window's two writers of the settings row against the real gateway and
// PostgreSQL 17 (run by the native test suite, which names the built gateway and cluster tool).
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import type { ReactNode } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { gatewayUrlAtom, tokenAtom } from "@/state/token";
import { AdvancedTab } from "./advanced-tab";
import SettingsPage from "./page";

const HARNESS = new URL("../../../../../tests/gateway/harness.mjs", import.meta.url).href;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Harness = any;

describe.skipIf(!process.env.LIRN_GATEWAY_BIN)("Settings window through the gateway", () => {
  let h: Harness;
  let cluster: { info: unknown; stop: () => Promise<void> };
  let gw: { url: string; stop: () => Promise<void> };
  let bridge: FakeBridge;
  let keychain: Map<string, string>;
  let writes: Array<{ at: number; body: Record<string, unknown> }>;

  const meta = () => JSON.parse(h.sql(cluster.info, "lirn", "SELECT meta FROM settings LIMIT 1")) as Record<string, any>;
  const rowText = () => h.sql(cluster.info, "lirn", "SELECT row_to_json(s)::text FROM settings s LIMIT 1") as string;

  beforeAll(async () => {
    h = await import(/* @vite-ignore */ HARNESS);
    cluster = await h.startCluster();
    gw = await h.startGateway(h.gatewayEnv(cluster.info, "lirn"));
  }, 180_000);
  afterAll(async () => {
    await gw?.stop();
    await cluster?.stop();
  });

  beforeEach(() => {
    keychain = new Map();
    writes = [];
    const realFetch = globalThis.fetch;
    // Passes every request on; only notes the writes of the settings row.
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      const url = String(input instanceof Request ? input.url : input);
      if (init?.method === "PATCH" && url.includes("/settings"))
        writes.push({ at: Date.now(), body: JSON.parse(String(init.body)) });
      return realFetch(input, init);
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge = installFakeBridge({
      label: "/popups/settings",
      commands: {
        check_ollama_installed: () => ({ installed: false, running: false }),
        get_app_state_debug: () => ({
          data_dir: "/data",
          is_initialized: true,
          database_status: "Connected",
          queue_worker_status: "Not Running",
          queue_worker_pid: null,
          queue_worker_start_time: null,
        }),
      },
      services: {
        "keychain.get": (a) => keychain.get(String(a.entry)) ?? "",
        "keychain.set": (a) => void (a.key ? keychain.set(String(a.entry), String(a.key)) : keychain.delete(String(a.entry))),
        "notification.is_permission_granted": () => true,
        "notification.notify": () => undefined,
        "updater.check": () => null,
      },
    });
    return () => bridge.uninstall();
  });

  function renderIn(node: ReactNode) {
    const store = createStore();
    store.set(tokenAtom, h.sign({ role: "appuser" }));
    store.set(gatewayUrlAtom, gw.url);
    const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    render(
      <Provider store={store}>
        <QueryClientProvider client={queries}>{node}</QueryClientProvider>
      </Provider>,
    );
  }

  const until = (check: () => void) => vi.waitFor(check, { timeout: 5_000, interval: 50 });

  it("shows an older model_config row converted, then stores it as models with its key in the keychain only", async () => {
    h.sql(
      cluster.info,
      "lirn",
      `UPDATE settings SET meta = '${JSON.stringify({
        model_config: {
          assistant: { provider: "openai", credentials: { api_key: "sk-row-secret" }, models: { openai: "gpt-4.1" } },
          embedding: { provider: "ollama", model: "mxbai-embed-large" },
        },
        advanced: { developer_mode: true },
      })}'`,
    );
    renderIn(<SettingsPage />);
    await screen.findByDisplayValue("gpt-4.1");
    const shownAt = Date.now();
    expect(screen.getByDisplayValue("sk-row-secret")).toHaveAttribute("type", "password");
    expect(screen.getByDisplayValue("mxbai-embed-large")).toBeInTheDocument();
    expect(writes).toEqual([]);

    await until(() => expect(meta().models).toBeDefined());
    expect(writes[0]!.at - shownAt).toBeGreaterThanOrEqual(400);
    const stored = meta();
    expect(stored.models.assistant.selected).toBe("openai");
    expect(stored.models.assistant.options.openai).toEqual({ api_key: "", model: "gpt-4.1" });
    expect(stored.models.embedding.options.ollama.model).toBe("mxbai-embed-large");
    expect(stored.advanced).toEqual({ developer_mode: true });
    expect(keychain.get("assistant-openai")).toBe("sk-row-secret");
    expect(keychain.get("assistant-anthropic")).toBe("sk-row-secret");
    await until(() => expect(rowText()).not.toContain("sk-row-secret"));
    expect(meta().model_config.assistant.models).toEqual({ openai: "gpt-4.1" });
  });

  it("writes developer mode once, with the final value, when it is switched on and off within 500 ms", async () => {
    h.sql(cluster.info, "lirn", `UPDATE settings SET meta = '{"kept": 1}'`);
    renderIn(<AdvancedTab />);
    const box = await screen.findByLabelText("Enable developer mode");
    await act(async () => {
      fireEvent.click(box);
      fireEvent.click(box);
    });
    expect(box).not.toBeChecked();
    await until(() => expect(meta().advanced).toEqual({ developer_mode: false }));
    expect(writes).toHaveLength(1);
    expect(meta().kept).toBe(1);
  });

  it("keeps developer mode and a later model edit both in the stored row", async () => {
    h.sql(cluster.info, "lirn", `UPDATE settings SET meta = '{}'`);
    renderIn(<SettingsPage />);
    await screen.findByDisplayValue("qwen3:8b");
    await userEvent.click(screen.getByRole("tab", { name: /Advanced/ }));
    await act(async () => fireEvent.click(await screen.findByLabelText("Enable developer mode")));
    expect(await screen.findByText("Not Running")).toHaveClass("text-gray-400");
    await until(() => expect(meta().advanced).toEqual({ developer_mode: true }));

    await userEvent.click(screen.getByRole("tab", { name: /General/ }));
    fireEvent.change(await screen.findByDisplayValue("qwen3:8b"), { target: { value: "llama3.2" } });
    await until(() => expect(meta().models?.assistant.options.ollama.model).toBe("llama3.2"));
    expect(meta().advanced).toEqual({ developer_mode: true });
    expect(meta().ollama_assistant_model).toBe("llama3.2");
  });
});

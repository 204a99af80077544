// The Settings window's two writers of the settings row against the real gateway and
// PostgreSQL 17 (run by the native test suite, which names the built gateway and cluster tool).
import { QueryClient } from "@tanstack/react-query";
import { act, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { REAL_GATEWAY_AVAILABLE, startRealGateway, type RealGateway } from "@/test/real-gateway";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { renderPage } from "@/test/render-page";
import { settingsRead, startGatewayProxy } from "@/test/gateway-proxy";
import { createQueryClient } from "@/state/query-client";
import { AdvancedTab } from "./advanced-tab";
import SettingsPage from "./page";

describe.skipIf(!REAL_GATEWAY_AVAILABLE)("Settings window through the gateway", { timeout: 20_000 }, () => {
  let gw: RealGateway;
  let bridge: FakeBridge;
  let keychain: Map<string, string>;
  let writes: Array<{ at: number; body: Record<string, unknown> }>;

  const meta = async () => (await gw.row()).meta as Record<string, any>;
  const setMeta = async (value: Record<string, unknown>) => {
    await gw.setMeta(value);
    writes.length = 0;
  };

  beforeAll(async () => {
    gw = await startRealGateway();
  }, 180_000);
  afterAll(() => gw?.stop());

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

  function renderIn(node: ReactElement, url = gw.url, queries = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
    renderPage(node, { gatewayUrl: url, token: gw.token, queryClient: queries });
  }

  const until = (check: () => void) => vi.waitFor(check, { timeout: 10_000, interval: 50 });

  it("shows an older model_config row converted, then stores it as models with its key in the keychain only", async () => {
    await setMeta({
      model_config: {
        assistant: { provider: "openai", credentials: { api_key: "sk-row-secret" }, models: { openai: "gpt-4.1" } },
        embedding: { provider: "ollama", model: "mxbai-embed-large" },
      },
      advanced: { developer_mode: true },
    });
    renderIn(<SettingsPage />);
    await screen.findByDisplayValue("gpt-4.1");
    const shownAt = Date.now();
    expect(screen.getByDisplayValue("sk-row-secret")).toHaveAttribute("type", "password");
    expect(screen.getByDisplayValue("mxbai-embed-large")).toBeInTheDocument();
    expect(writes).toEqual([]);

    await until(async () => expect((await meta()).models).toBeDefined());
    expect(writes[0]!.at - shownAt).toBeGreaterThanOrEqual(400);
    const stored = await meta();
    expect(stored.models.assistant.selected).toBe("openai");
    expect(stored.models.assistant.options.openai).toEqual({ api_key: "", model: "gpt-4.1" });
    expect(stored.models.embedding.options.ollama.model).toBe("mxbai-embed-large");
    expect(stored.advanced).toEqual({ developer_mode: true });
    expect(keychain.get("assistant-openai")).toBe("sk-row-secret");
    expect(keychain.get("assistant-anthropic")).toBe("sk-row-secret");
    await until(async () => expect(JSON.stringify(await gw.row())).not.toContain("sk-row-secret"));
    expect((await meta()).model_config.assistant.models).toEqual({ openai: "gpt-4.1" });
  });

  it("writes developer mode once, with the final value, when it is switched on and off within 500 ms", async () => {
    await setMeta({ kept: 1 });
    renderIn(<AdvancedTab />);
    const box = await screen.findByLabelText("Enable developer mode");
    await act(async () => {
      fireEvent.click(box);
      fireEvent.click(box);
    });
    expect(box).not.toBeChecked();
    await until(async () => expect((await meta()).advanced).toEqual({ developer_mode: false }));
    expect(writes).toHaveLength(1);
    expect((await meta()).kept).toBe(1);
  });

  it("keeps developer mode and a later model edit both in the stored row", async () => {
    await setMeta({});
    renderIn(<SettingsPage />);
    await screen.findByDisplayValue("qwen3:8b");
    await userEvent.click(screen.getByRole("tab", { name: /Advanced/ }));
    await act(async () => fireEvent.click(await screen.findByLabelText("Enable developer mode")));
    expect(await screen.findByText("Not Running")).toHaveClass("text-gray-400");
    await until(async () => expect((await meta()).advanced).toEqual({ developer_mode: true }));

    await userEvent.click(screen.getByRole("tab", { name: /General/ }));
    fireEvent.change(await screen.findByDisplayValue("qwen3:8b"), { target: { value: "llama3.2" } });
    await until(async () => expect((await meta()).models?.assistant.options.ollama.model).toBe("llama3.2"));
    expect((await meta()).advanced).toEqual({ developer_mode: true });
    expect((await meta()).ollama_assistant_model).toBe("llama3.2");
  });

  it("keeps a saved edit when the tab is left and selected again", async () => {
    await setMeta({});
    // The window's own cache: a row read less than 5 s ago is not read again.
    renderIn(<SettingsPage />, gw.url, createQueryClient());
    fireEvent.change(await screen.findByDisplayValue("qwen3:8b"), { target: { value: "llama3.2" } });
    await until(async () => expect((await meta()).ollama_assistant_model).toBe("llama3.2"));
    const before = writes.length;
    await userEvent.click(screen.getByRole("tab", { name: /Advanced/ }));
    await userEvent.click(screen.getByRole("tab", { name: /General/ }));
    // The tab reads the row again and writes what it read back once.
    await until(() => expect(writes.length).toBeGreaterThan(before));
    expect((writes.at(-1)!.body.meta as any).models.assistant.options.ollama.model).toBe("llama3.2");
    expect(screen.getByDisplayValue("llama3.2")).toBeInTheDocument();
    expect((await meta()).ollama_assistant_model).toBe("llama3.2");
  });

  describe("before and around the first read", () => {
    const STORED = {
      assistant: {
        selected: "openai",
        options: {
          ollama: { url: "http://127.0.0.1:11434", model: "llama3.2" },
          openai: { api_key: "", model: "gpt-4.1" },
          anthropic: { api_key: "", model: "claude-3-5-haiku" },
        },
      },
      embedding: {
        selected: "ollama",
        options: {
          ollama: { url: "http://127.0.0.1:11434", model: "mxbai-embed-large" },
          openai: { api_key: "", model: "text-embedding-3-large" },
        },
      },
    };
    const NO_SERVICE = "The keychain is not available: no Secret Service runs on the session bus, so the API key could not be read.";
    const noticesOf = (title: string) =>
      bridge.serviceCalls("notification.notify").filter((a) => a?.title === title);

    it("applies an edit made while the row read is held back on top of the stored configuration, and keeps the keys", async () => {
      await setMeta({ models: STORED, advanced: { developer_mode: true } });
      keychain.set("assistant-openai", "sk-stored-assistant");
      keychain.set("embedding-openai", "sk-stored-embedding");
      const proxy = await startGatewayProxy(gw.url);
      try {
        proxy.hold(settingsRead);
        renderIn(<SettingsPage />, proxy.url);
        await until(() => expect(proxy.requests.some((r) => r.startsWith("GET /settings"))).toBe(true));
        // The form still shows the defaults; the user changes the embedding model.
        fireEvent.change(await screen.findByDisplayValue("nomic-embed-text"), { target: { value: "all-minilm" } });
        proxy.release();

        await until(async () => expect((await meta()).models.embedding.options.ollama.model).toBe("all-minilm"));
        const expected = structuredClone(STORED);
        expected.embedding.options.ollama.model = "all-minilm";
        expect((await meta()).models).toEqual(expected);
        expect((await meta()).advanced).toEqual({ developer_mode: true });
        expect(await screen.findByDisplayValue("gpt-4.1")).toBeInTheDocument();
        expect(screen.getByDisplayValue("sk-stored-assistant")).toBeInTheDocument();
        expect(keychain.get("assistant-openai")).toBe("sk-stored-assistant");
        expect(keychain.get("embedding-openai")).toBe("sk-stored-embedding");
        expect(bridge.serviceCalls("keychain.set")).toEqual([]);
      } finally {
        await proxy.close();
      }
    });

    it("without a Secret Service, saves an Ollama configuration and touches no key", async () => {
      await setMeta({ ai_provider: "ollama", ollama_assistant_model: "llama3.2" });
      bridge.services["keychain.get"] = () => {
        throw NO_SERVICE;
      };
      bridge.services["keychain.set"] = () => {
        throw NO_SERVICE.replace("read", "stored");
      };
      renderIn(<SettingsPage />);
      await until(async () => expect((await meta()).models?.assistant.options.ollama.model).toBe("llama3.2"));
      // A later edit is saved too: the first pass has settled by then.
      fireEvent.change(screen.getByDisplayValue("llama3.2"), { target: { value: "qwen3:4b" } });
      await until(async () => expect((await meta()).ollama_assistant_model).toBe("qwen3:4b"));
      expect(noticesOf("Failed to save settings")).toEqual([]);
      expect(bridge.serviceCalls("keychain.set")).toEqual([]);
    });

    it("shows a key that could not be read as the keyring's message, never deletes it, and reports it on a save that needs it", async () => {
      await setMeta({ models: STORED });
      const locked = "The keychain is locked: unlock it and try again (the API key could not be read).";
      bridge.services["keychain.get"] = () => {
        throw locked;
      };
      renderIn(<SettingsPage />);
      expect(await screen.findByText(locked)).toBeInTheDocument();
      await until(() => expect(noticesOf("Failed to save settings")).toEqual([{ title: "Failed to save settings", body: locked }]));
      expect(bridge.serviceCalls("keychain.set")).toEqual([]);
      // Switching the assistant to Ollama needs no key: that save goes through.
      await userEvent.selectOptions(screen.getAllByRole("combobox")[0]!, "ollama");
      await until(async () => expect((await meta()).models.assistant.selected).toBe("ollama"));
      fireEvent.change(screen.getByDisplayValue("llama3.2"), { target: { value: "qwen3:4b" } });
      await until(async () => expect((await meta()).ollama_assistant_model).toBe("qwen3:4b"));
      expect(noticesOf("Failed to save settings")).toHaveLength(1);
      expect(bridge.serviceCalls("keychain.set")).toEqual([]);
    });
  });
});

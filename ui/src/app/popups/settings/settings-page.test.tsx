// The Settings window's update row, developer information and model configuration banner, with
// the shell faked at the bridge. For the first two no gateway answers (its port is closed), so
// the model blocks stay on defaults; the banner's row comes from the fake gateway.
import { QueryClient } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { closedPort } from "@/test/closed-port";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { jsonLines, startFakeOllama, type FakeOllama } from "@/test/fake-model-server";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { renderPage } from "@/test/render-page";
import { AppStateDebugBox, type AppStateDebug } from "@/components/app-state-debug";
import { DEFAULT_MODEL_CONFIG, modelStatusAtom, type ModelConfig } from "@/state/model-config";
import SettingsPage from "./page";

let deadPort = 0;
let bridge: FakeBridge;
const notices: Array<[string, string]> = [];

beforeAll(async () => {
  deadPort = await closedPort();
});

function install(services: FakeBridge["services"] = {}, commands: FakeBridge["commands"] = {}) {
  notices.length = 0;
  bridge = installFakeBridge({
    label: "/popups/settings",
    commands: {
      check_ollama_installed: () => ({ installed: false, running: false }),
      get_app_state_debug: () => DEBUG,
      ...commands,
    },
    services: {
      "keychain.get": () => "",
      "notification.is_permission_granted": () => true,
      "notification.notify": (a) => void notices.push([String(a.title), String(a.body)]),
      "updater.check": () => null,
      ...services,
    },
  });
}

function renderSettings(gatewayUrl = `http://127.0.0.1:${deadPort}`) {
  return renderPage(<SettingsPage />, {
    gatewayUrl,
    token: "token",
    queryClient: new QueryClient({ defaultOptions: { queries: { retry: false } } }),
  });
}

const DEBUG: AppStateDebug = {
  data_dir: "/home/u/.local/share/lirn",
  is_initialized: true,
  database_status: "Connected",
  queue_worker_status: "Running (PID: 42, Started: 100)",
  queue_worker_pid: 42,
  queue_worker_start_time: 100,
};

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => bridge.uninstall());

describe("the update row", () => {
  it("reports the latest version with the time of the check", async () => {
    install();
    renderSettings();
    expect(await screen.findByText("The latest app version is installed")).toBeInTheDocument();
    expect(await screen.findByText(/^Last checked: /)).toBeInTheDocument();
    expect(bridge.serviceCalls().filter((c) => c === "updater.check")).toHaveLength(1);
  });

  it("installs a found update with its notices and progress log, then restarts", async () => {
    install({
      "updater.check": () => ({ version: "0.3.0", currentVersion: "0.2.10", notes: "", date: "" }),
      "updater.download_and_install": () => {
        bridge.emit("updater:progress", { event: "started", contentLength: 300 }, "/popups/settings");
        bridge.emit("updater:progress", { event: "progress", chunkLength: 100 }, "/popups/settings");
        bridge.emit("updater:progress", { event: "progress", chunkLength: 200 }, "/popups/settings");
        bridge.emit("updater:progress", { event: "finished" }, "/popups/settings");
      },
      "process.restart": () => undefined,
    });
    renderSettings();
    expect(await screen.findByText("Update 0.3.0 available")).toBeInTheDocument();
    expect(notices).toContainEqual(["Update available", "Version 0.3.0 is ready to install"]);
    await userEvent.click(screen.getByRole("button", { name: "Update" }));
    await vi.waitFor(() => expect(bridge.serviceCalls()).toContain("process.restart"));
    expect(notices).toEqual(
      expect.arrayContaining([
        ["Installing update", "Please wait while the update is downloaded and installed..."],
        ["Update installed", "Restarting application..."],
      ]),
    );
    const logged = vi.mocked(console.info).mock.calls.map(([line]) => line);
    expect(logged).toEqual(
      expect.arrayContaining(["Started downloading 300 bytes", "Downloaded 100 bytes", "Downloaded 300 bytes", "Download finished"]),
    );
  });

  it("keeps Update available after a failed install", async () => {
    install({
      "updater.check": () => ({ version: "0.3.0", currentVersion: "0.2.10", notes: "", date: "" }),
      "updater.download_and_install": () => {
        throw "The update's signature does not match";
      },
    });
    renderSettings();
    const button = await screen.findByRole("button", { name: "Update" });
    await userEvent.click(button);
    await vi.waitFor(() =>
      expect(notices).toContainEqual(["Failed to install update", "The update's signature does not match"]),
    );
    await vi.waitFor(() => expect(button).toBeEnabled());
  });

  it("shows a failed check with Try Again, which checks again", async () => {
    let fail = true;
    install({
      "updater.check": () => {
        if (fail) throw "Could not fetch the update manifest: connection refused";
        return null;
      },
    });
    renderSettings();
    expect(await screen.findByText("Could not fetch the update manifest: connection refused")).toBeInTheDocument();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(await screen.findByText("The latest app version is installed")).toBeInTheDocument();
    expect(screen.queryByText(/connection refused/)).toBeNull();
  });
});

describe("the tabs", () => {
  it("shows developer information after turning developer mode on, and checks for updates again on General", async () => {
    install();
    renderSettings();
    await screen.findByText("The latest app version is installed");
    await userEvent.click(screen.getByRole("tab", { name: /Advanced/ }));
    expect(screen.queryByText("App State Debug")).toBeNull();
    await act(async () => fireEvent.click(screen.getByLabelText("Enable developer mode")));
    expect(await screen.findByText("/home/u/.local/share/lirn")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refresh Debug Info" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("tab", { name: /General/ }));
    await screen.findByText("The latest app version is installed");
    expect(bridge.serviceCalls().filter((c) => c === "updater.check")).toHaveLength(2);
  });
});

// Each sees two status checks, each 1 s after a read or write of the row.
describe("the model configuration banner", { timeout: 15_000 }, () => {
  let gw: FakeGateway;
  let ollama: FakeOllama;
  let keychain: Map<string, string>;
  // What the shell's model commands find installed.
  let installed: Set<string>;

  const tags = (...names: string[]) => JSON.stringify({ models: names.map((name) => ({ name, model: name })) });

  beforeEach(async () => {
    ollama = await startFakeOllama();
    keychain = new Map();
    installed = new Set(["qwen3:8b", "nomic-embed-text"]);
    install(
      {
        "keychain.get": (a) => keychain.get(String(a.entry)) ?? "",
        "keychain.set": (a) => void (a.key ? keychain.set(String(a.entry), String(a.key)) : keychain.delete(String(a.entry))),
      },
      {
        check_ollama_installed: () => ({ installed: true, running: true }),
        ollama_model_exists: (a) => installed.has(String(a?.model)),
      },
    );
  });
  afterEach(async () => {
    await gw.close();
    await ollama.close();
  });

  async function showSettings(change: (c: ModelConfig) => void) {
    const models = structuredClone(DEFAULT_MODEL_CONFIG);
    models.assistant.options.ollama.url = ollama.url;
    models.embedding.options.ollama.url = ollama.url;
    change(models);
    gw = await startFakeGateway({
      settings: [
        { id: "s1", ollama_url: ollama.url, ollama_model: null, meta: { models }, created_at: "", updated_at: "" },
      ],
    });
    return renderSettings(gw.url).store;
  }

  // Neither fix changes the stored row: the key lives in the keychain, the model in Ollama.
  it("clears once the missing API key is entered and saved", async () => {
    const store = await showSettings((c) => (c.assistant.selected = "openai"));
    await screen.findByText("API key is missing. Please configure your API key below.");
    fireEvent.change(screen.getByPlaceholderText("sk-..."), { target: { value: "sk-entered" } });
    // The banner is also gone while a check runs: wait for the check's answer.
    await waitFor(() => expect(store.get(modelStatusAtom)).toBe("ok"));
    expect(keychain.get("assistant-openai")).toBe("sk-entered");
    expect(screen.queryByText("Model Configuration Issue")).toBeNull();
  });

  it("clears once the missing model is pulled", async () => {
    installed.delete("nomic-embed-text");
    ollama.tags.body = tags("qwen3:8b");
    ollama.pull.steps = [
      jsonLines({ status: "pulling manifest" }),
      async () => {
        installed.add("nomic-embed-text");
        ollama.tags.body = tags("qwen3:8b", "nomic-embed-text:latest");
      },
      jsonLines({ status: "success" }),
    ];
    const store = await showSettings(() => {});
    await screen.findByText("Required AI models are missing. Download them using the buttons below.");
    fireEvent.click(await screen.findByRole("button", { name: "Pull" }));
    await waitFor(() => expect(store.get(modelStatusAtom)).toBe("ok"));
    expect(ollama.bodies("/api/pull")).toEqual([{ model: "nomic-embed-text", stream: true }]);
    expect(screen.queryByText("Model Configuration Issue")).toBeNull();
  });
});

describe("AppStateDebugBox", () => {
  it.each<[string, Partial<AppStateDebug>, string, string[]]>([
    ["a running worker in green", {}, "text-green-400", ["Worker PID:", "Worker Start Time:"]],
    [
      "a stopped worker in grey, without pid and start time",
      { queue_worker_status: "Not Running", queue_worker_pid: null, queue_worker_start_time: null },
      "text-gray-400",
      [],
    ],
  ])("shows %s", (_, change, workerClass, extraLines) => {
    const info = { ...DEBUG, ...change };
    render(<AppStateDebugBox info={info} />);
    expect(screen.getByText(info.queue_worker_status)).toHaveClass(workerClass);
    for (const name of ["Worker PID:", "Worker Start Time:"]) {
      expect(screen.queryByText(name) !== null).toBe(extraLines.includes(name));
    }
  });

  it("shows the database state in green when connected, red otherwise, and the start time as a date", () => {
    const { rerender } = render(<AppStateDebugBox info={DEBUG} />);
    expect(screen.getByText("Connected")).toHaveClass("text-green-400");
    expect(screen.getByText(new Date(100_000).toLocaleString())).toBeInTheDocument();
    rerender(<AppStateDebugBox info={{ ...DEBUG, database_status: "Not Connected", is_initialized: false }} />);
    expect(screen.getByText("Not Connected")).toHaveClass("text-red-400");
    expect(within(screen.getByText("Initialized:").parentElement!).getByText(/No/)).toBeInTheDocument();
  });
});

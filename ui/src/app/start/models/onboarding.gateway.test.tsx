// The onboarding page against the real gateway and PostgreSQL 17, with a fake Ollama service
// on 127.0.0.1 (run by the native test suite, which names the built gateway and cluster tool).
import { fireEvent, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_MODEL_CONFIG, type ModelConfig } from "@/state/model-config";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { REAL_GATEWAY_AVAILABLE, startRealGateway, type RealGateway } from "@/test/real-gateway";
import { closedPort } from "@/test/closed-port";
import { renderPage } from "@/test/render-page";
import { jsonLines, startFakeOllama, type FakeOllama } from "@/test/fake-model-server";
import OnboardingModelsPage from "./page";

describe.skipIf(!REAL_GATEWAY_AVAILABLE)("the onboarding page through the gateway", { timeout: 20_000 }, () => {
  let gw: RealGateway;
  let ollama: FakeOllama;
  let bridge: FakeBridge;
  let notices: Array<[string, string]>;

  const meta = async () => (await gw.row()).meta as Record<string, any>;
  const until = (check: () => unknown) => vi.waitFor(check, { timeout: 10_000, interval: 50 });

  function configAt(url: string, change: (c: ModelConfig) => void = () => {}): ModelConfig {
    const c = structuredClone(DEFAULT_MODEL_CONFIG);
    c.assistant.options.ollama.url = url;
    c.embedding.options.ollama.url = url;
    change(c);
    return c;
  }

  beforeAll(async () => {
    gw = await startRealGateway();
  }, 180_000);
  afterAll(() => gw?.stop());

  beforeEach(async () => {
    ollama = await startFakeOllama();
    notices = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});
    bridge = installFakeBridge({
      services: {
        "keychain.get": () => "",
        "keychain.set": () => undefined,
        "notification.is_permission_granted": () => true,
        "notification.notify": (a) => void notices.push([String(a.title), String(a.body)]),
      },
    });
  });
  afterEach(async () => {
    bridge.uninstall();
    await ollama.close();
  });

  function renderOnboarding() {
    const router = createMemoryRouter(
      [
        { path: "/start/models", element: <OnboardingModelsPage /> },
        { path: "/tabs/home", element: <p>home</p> },
      ],
      { initialEntries: ["/start/models"] },
    );
    renderPage(<RouterProvider router={router} />, { gatewayUrl: gw.url, token: gw.token });
    return router;
  }

  it("shows the defaults for a row without models, saves them, and continues to the tabs", async () => {
    await gw.setMeta({ advanced: { developer_mode: true } });
    const router = renderOnboarding();
    expect(screen.getByText("Checking configuration...")).toBeInTheDocument();
    expect(await screen.findByDisplayValue("qwen3:8b")).toBeInTheDocument();
    expect(screen.getByDisplayValue("nomic-embed-text")).toBeInTheDocument();
    await until(async () => expect((await meta()).models).toEqual(DEFAULT_MODEL_CONFIG));
    expect((await meta()).advanced).toEqual({ developer_mode: true });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(router.state.location.pathname).toBe("/tabs/home");
  });

  it("offers the Ollama download when the service cannot be reached", async () => {
    await gw.setMeta({ models: configAt(`http://127.0.0.1:${await closedPort()}`) });
    renderOnboarding();
    expect(await screen.findByText("Ollama not installed")).toBeInTheDocument();
    expect(screen.getByText("Download Ollama at")).toBeInTheDocument();
    expect(screen.getAllByText("Checking...")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Pull" })).toBeNull();
  });

  it("checks the embedding's Ollama when the assistant is hosted, and asks for the assistant's key", async () => {
    ollama.tags.body = JSON.stringify({ models: [{ name: "nomic-embed-text:latest", model: "nomic-embed-text:latest" }] });
    await gw.setMeta({
      models: configAt(ollama.url, (c) => {
        c.assistant.selected = "openai";
        c.assistant.options.ollama.url = "http://127.0.0.1:11434";
      }),
    });
    renderOnboarding();
    expect(await screen.findByText("Installed")).toBeInTheDocument();
    expect(screen.getByText("Assistant API key required")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Enter your API key")).toHaveAttribute("type", "password");
    expect(ollama.requests.map((r) => `${r.method} ${r.path}`)).toContain("GET /api/version");
    fireEvent.change(screen.getByPlaceholderText("Enter your API key"), { target: { value: "sk-test" } });
    expect(await screen.findByText("Ready")).toBeInTheDocument();
  });

  it("pulls a missing model with its percentage and reports it installed", async () => {
    await gw.setMeta({ models: configAt(ollama.url, (c) => (c.assistant.options.ollama.model = "qwen3")) });
    ollama.tags.body = JSON.stringify({ models: [{ name: "qwen3:8b", model: "qwen3:8b" }] });
    let release!: () => void;
    const halfway = new Promise<void>((r) => (release = r));
    ollama.pull.steps = [
      jsonLines({ status: "pulling manifest" }, { status: "pulling aaa", digest: "sha256:aaa", total: 200, completed: 50 }),
      () => halfway,
      jsonLines({ status: "verifying sha256 digest" }, { status: "success" }),
    ];
    renderOnboarding();
    expect(await screen.findByText("Embedding model missing")).toBeInTheDocument();
    expect(screen.getByText("Installed")).toBeInTheDocument();
    fireEvent.click(await screen.findByRole("button", { name: "Pull" }));
    expect(await screen.findByRole("button", { name: "25%" })).toBeDisabled();
    expect(screen.getByText("Installing...")).toBeInTheDocument();
    ollama.tags.body = JSON.stringify({ models: [{ name: "qwen3:8b", model: "qwen3:8b" }, { name: "nomic-embed-text:latest", model: "nomic-embed-text:latest" }] });
    release();
    expect(await screen.findByText("Ready")).toBeInTheDocument();
    expect(screen.getAllByText("Installed")).toHaveLength(2);
    expect(notices).toContainEqual(["Model downloaded successfully", "nomic-embed-text is ready to use"]);
    expect(ollama.bodies("/api/pull")).toEqual([{ model: "nomic-embed-text", stream: true }]);
  });

  it("reports a pull that the service refuses with an error line", async () => {
    await gw.setMeta({ models: configAt(ollama.url) });
    ollama.pull.end = false;
    ollama.pull.steps = [jsonLines({ status: "pulling manifest" }, { error: "pull model manifest: file does not exist" })];
    renderOnboarding();
    const pulls = await screen.findAllByRole("button", { name: "Pull" });
    fireEvent.click(pulls[0]!);
    await until(() =>
      expect(notices).toContainEqual(["Failed to download model", "pull model manifest: file does not exist"]),
    );
    expect(await screen.findAllByRole("button", { name: "Pull" })).toHaveLength(2);
    expect(screen.getAllByText("Not installed")).toHaveLength(2);
  });
});

// The main window's gear follows the model status that the tab layout's own check finds.
import { act, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { renderPage } from "@/test/render-page";
import { DEFAULT_MODEL_CONFIG, modelStatusAtom } from "@/state/model-config";
import { createQueryClient } from "@/state/query-client";
import { ROUTE } from "@/routes";
import TabsLayout from "./layout";

describe("the tab layout's gear", { timeout: 15_000 }, () => {
  let gw: FakeGateway;
  let bridge: FakeBridge;
  let keychain: Map<string, string>;

  beforeEach(async () => {
    const models = structuredClone(DEFAULT_MODEL_CONFIG);
    models.assistant.selected = "openai";
    gw = await startFakeGateway({
      settings: [{ id: "s1", ollama_url: null, ollama_model: null, meta: { models }, created_at: "", updated_at: "" }],
    });
    keychain = new Map();
    bridge = installFakeBridge({
      commands: {
        check_ollama_installed: () => ({ installed: true, running: true }),
        ollama_model_exists: () => true,
      },
      services: { "keychain.get": (a) => keychain.get(String(a.entry)) ?? "" },
    });
  });
  afterEach(async () => {
    bridge.uninstall();
    await gw.close();
  });

  it("clears on the first return of focus after the key was stored in the Settings window", async () => {
    // The window's own cache and focus handling; its row counts as old at once, where the
    // window's would wait 5 s.
    const queryClient = createQueryClient();
    queryClient.setDefaultOptions({ queries: { ...queryClient.getDefaultOptions().queries, staleTime: 0, retry: false } });
    const router = createMemoryRouter(
      [{ path: "/tabs", Component: TabsLayout, children: [{ path: "home", element: <p>home</p> }] }],
      { initialEntries: [ROUTE.home] },
    );
    const { store } = renderPage(<RouterProvider router={router} />, { gatewayUrl: gw.url, queryClient });
    const gear = await screen.findByTestId("settings-button");
    await waitFor(() => expect(gear).toHaveAttribute("title", "API key is missing. Please configure your API key in Settings."));
    expect(screen.getByTestId("model-status-dot")).toBeInTheDocument();

    // Storing a key writes the row back as it was.
    keychain.set("assistant-openai", "sk-stored");
    act(() => {
      window.dispatchEvent(new Event("blur"));
      window.dispatchEvent(new Event("focus"));
    });
    // The gear reads "Settings" while a check runs too: wait for the check's answer.
    await waitFor(() => expect(store.get(modelStatusAtom)).toBe("ok"));
    expect(gear).toHaveAttribute("title", "Settings");
    expect(screen.queryByTestId("model-status-dot")).toBeNull();
    expect(gw.log.filter((l) => l.startsWith("GET /settings"))).toHaveLength(2);
  });
});

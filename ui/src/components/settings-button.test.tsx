import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import { installFakeBridge } from "@/test/fake-bridge";
import { modelStatusAtom, type ModelStatus } from "@/state/model-config";
import { symbols } from "@/symbols/symbols";
import { SettingsButton } from "./settings-button";

function renderWith(status: ModelStatus) {
  const store = createStore();
  store.set(modelStatusAtom, status);
  render(
    <Provider store={store}>
      <SettingsButton />
    </Provider>,
  );
  return screen.getByRole("button");
}

describe("SettingsButton", () => {
  it.each<[ModelStatus, string | null]>([
    ["unknown", null],
    ["checking", null],
    ["ok", null],
    ["api_key_missing", "API key is missing. Please configure your API key in Settings."],
    ["ollama_not_installed", "Ollama is not installed. Please install Ollama to use AI features."],
    ["ollama_not_running", "Ollama is not running. Please start Ollama to use AI features."],
    ["model_missing", "Required AI models are missing. Download them in Settings."],
  ])("with %s", (status, message) => {
    const button = renderWith(status);
    expect(button).toHaveAttribute("title", message ?? "Settings");
    expect(button).toHaveTextContent(symbols.Gear);
    expect(screen.queryByTestId("model-status-dot") !== null).toBe(message !== null);
  });

  it("opens the Settings window at 400 × 500", async () => {
    const bridge = installFakeBridge({
      services: {
        "webview.get_all_webviews": () => ["main"],
        "webview.create_webview_window": () => undefined,
        "window.set_effects": () => undefined,
      },
    });
    await userEvent.click(renderWith("ok"));
    await vi.waitFor(() =>
      expect(bridge.service).toHaveBeenCalledWith("webview", "create_webview_window", {
        label: "/popups/settings",
        options: expect.objectContaining({ url: "/popups/settings", title: "Settings", width: 400, height: 500 }),
      }),
    );
  });
});

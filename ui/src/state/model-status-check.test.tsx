import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { modelStatusAtom, useModelStatusCheck } from "./model-config";
import { SETTINGS_ROW_QUERY_KEY } from "./settings-row";

function Check() {
  useModelStatusCheck();
  return null;
}

function row(meta: Record<string, unknown>) {
  return { id: "r", ollama_url: null, ollama_model: null, meta, created_at: "", updated_at: "" };
}

describe("useModelStatusCheck", () => {
  let bridge: FakeBridge;
  let queryClient: QueryClient;
  let store: ReturnType<typeof createStore>;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge({
      commands: {
        check_ollama_installed: () => ({ installed: true, running: true }),
        ollama_model_exists: () => true,
      },
      services: { "keychain.get": () => "" },
    });
    // The row is in the cache already: the hook reads it from there without a request.
    queryClient = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
    store = createStore();
  });
  afterEach(() => vi.useRealTimers());

  const tree = () => (
    <Provider store={store}>
      <QueryClientProvider client={queryClient}>
        <Check />
      </QueryClientProvider>
    </Provider>
  );
  const mount = () => render(tree());
  const setRow = (meta: Record<string, unknown>) =>
    act(() => queryClient.setQueryData([...SETTINGS_ROW_QUERY_KEY], row(meta)));
  const checks = () => bridge.invoke.mock.calls.filter((c) => c[0] === "check_ollama_installed").length;

  it("checks 1 s after a changed row, and a newer row drops the waiting check", async () => {
    setRow({});
    mount();
    expect(store.get(modelStatusAtom)).toBe("unknown");
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(checks()).toBe(0);
    setRow({ models: { assistant: { selected: "openai" } } });
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(checks()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(checks()).toBe(1);
    expect(store.get(modelStatusAtom)).toBe("api_key_missing");
  });

  it("checks again when the row comes back unchanged, as it does after a key is stored", async () => {
    const keys = new Map<string, string>();
    bridge.services["keychain.get"] = (a) => keys.get(String(a.entry)) ?? "";
    const hosted = { models: { assistant: { selected: "openai" } } };
    setRow(hosted);
    const view = mount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(modelStatusAtom)).toBe("api_key_missing");
    keys.set("assistant-openai", "sk-stored");
    // Rendering again is no read of the row.
    view.rerender(tree());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(checks()).toBe(1);
    setRow(hosted);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(checks()).toBe(2);
    expect(store.get(modelStatusAtom)).toBe("ok");
  });

  it("a dropped running check writes nothing more", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.commands.check_ollama_installed = () => new Promise((resolve) => (answer = resolve));
    setRow({});
    const view = mount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(modelStatusAtom)).toBe("checking");
    view.unmount();
    answer({ installed: false, running: false });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(store.get(modelStatusAtom)).toBe("checking");
  });

  it("logs a failing command and shows Ollama as not running", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.commands.ollama_model_exists = () => {
      throw "Failed to reach Ollama";
    };
    setRow({});
    mount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.get(modelStatusAtom)).toBe("ollama_not_running");
    expect(error).toHaveBeenCalledWith("Error checking model status:", expect.objectContaining({ message: "Failed to reach Ollama" }));
  });
});

import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { openPopupWindow, popupLabel } from "./open-popup-window";

describe("popupLabel", () => {
  it.each([
    ["/popups/settings", "/popups/settings"],
    ["/popups/plugins/pid?pid=3b1f-9a", "/popups/plugins/pidpid3b1f-9a"],
    ["/popups/collections/cid?cid=a_b c&x=1", "/popups/collections/cidcida_bcx1"],
    ["/popups/plugins/run/pid?pid=é1.2#top", "/popups/plugins/run/pidpid12top"],
    ["app://localhost/x", "app://localhost/x"],
    ["", ""],
  ])("%j has the label %j", (url, label) => {
    expect(popupLabel(url)).toBe(label);
  });
});

describe("openPopupWindow", () => {
  let bridge: FakeBridge;
  const open = new Set<string>();

  beforeEach(() => {
    open.clear();
    bridge = installFakeBridge({
      label: "main",
      services: {
        "webview.get_all_webviews": () => ["main", ...open],
        "webview.create_webview_window": ({ label }) => {
          open.add(label as string);
        },
        "window.set_focus": () => undefined,
        "window.set_effects": () => undefined,
        "window.close": () => undefined,
        "webview.webview_show": () => undefined,
      },
    });
  });

  it("creates a missing window with the popup options and sets its material at once", async () => {
    await openPopupWindow("/popups/plugins/pid?pid=A", "Plugin Details");
    expect(bridge.service).toHaveBeenCalledWith("webview", "create_webview_window", {
      label: "/popups/plugins/pidpidA",
      options: {
        url: "/popups/plugins/pid?pid=A",
        title: "Plugin Details",
        width: 400,
        height: 500,
        focus: true,
        maximizable: false,
        resizable: false,
        titleBarStyle: "overlay",
        transparent: true,
        closable: true,
      },
    });
    expect(bridge.service).toHaveBeenCalledWith("window", "set_effects", {
      label: "/popups/plugins/pidpidA",
      effects: ["headerView"],
    });

    // Created: the rounded material; close requested: closed, and the opener shown again.
    bridge.emit("window:created", { label: "/popups/plugins/pidpidA" }, "/popups/plugins/pidpidA");
    bridge.emit("window:close-requested", { label: "/popups/plugins/pidpidA" }, "/popups/plugins/pidpidA");
    await vi.waitFor(() => expect(bridge.serviceCalls()).toContain("webview.webview_show"));
    expect(bridge.service).toHaveBeenCalledWith("window", "set_effects", {
      label: "/popups/plugins/pidpidA",
      effects: ["headerView"],
      radius: 12,
    });
    expect(bridge.service).toHaveBeenCalledWith("window", "close", { label: "/popups/plugins/pidpidA" });
    expect(bridge.service).toHaveBeenCalledWith("webview", "webview_show", { label: "main" });
  });

  it("focuses an open window instead of opening a second one, per label", async () => {
    await openPopupWindow("/popups/plugins/pid?pid=A", "Plugin Details");
    await openPopupWindow("/popups/plugins/pid?pid=B", "Plugin Details");
    await openPopupWindow("/popups/plugins/pid?pid=A", "Plugin Details");
    const created = bridge.service.mock.calls.filter((c) => c[1] === "create_webview_window");
    expect(created.map((c) => c[2]!.label)).toEqual(["/popups/plugins/pidpidA", "/popups/plugins/pidpidB"]);
    expect(bridge.service).toHaveBeenCalledWith("window", "set_focus", { label: "/popups/plugins/pidpidA" });
  });

  it("lets file drops reach a popup only when asked", async () => {
    await openPopupWindow("/popups/plugins/run/pid?pid=A", "Run Plugin", 400, 500, { dragDropEnabled: true });
    await openPopupWindow("/popups/settings", "Settings");
    const created = bridge.service.mock.calls.filter((c) => c[1] === "create_webview_window");
    expect(created.map((c) => (c[2]!.options as Record<string, unknown>).dragDropEnabled)).toEqual([true, undefined]);
  });

  it("only logs an effect that fails three times and a window that cannot be made", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.services["window.set_effects"] = () => {
      throw "no compositor";
    };
    bridge.services["webview.create_webview_window"] = () => {
      throw "the window could not be created";
    };
    await expect(openPopupWindow("/popups/settings", "Settings", 300, 200)).resolves.toBeUndefined();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(3));
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["Attempt 1/3 failed:", "Attempt 2/3 failed:", "Attempt 3/3 failed:"]);
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(2));
    const created = bridge.service.mock.calls.find((c) => c[1] === "create_webview_window");
    expect(created?.[2]).toMatchObject({ options: { width: 300, height: 200 } });
  });
});

import { describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import PluginStorePopup from "./page";
import { setUpPageGateway } from "@/test/page-gateway";
import { installPageBridge, type FakeBridge } from "@/test/fake-bridge";
import { renderPage } from "@/test/render-page";
import { storeEntry } from "@/test/rows";
import type { LirnConfig } from "@/lib/plugin-types";
import { OFFICIAL_AUTHOR } from "@/config/endpoints";

// Whole pages over HTTP: generous bounds for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

const page = setUpPageGateway();
let bridge: FakeBridge;

const bookmarks: LirnConfig = {
  name: "Bookmarks",
  description: "Keeps your bookmarks",
  permissions: ["create-item", "import-file"],
  type: "ingest",
  env: [
    { id: "TOKEN", name: "Token", type: "string", description: "Your API token" },
    { id: "LIMIT", name: "Limit", type: "number", description: "How many" },
  ],
  store: { icon: "sf:Trash", bg: "#0a0", tagline: "Your bookmarks, searchable" },
  defaultCollection: { id: null, name: "Bookmarks", color: "#00ff00" },
  "allow-net": ["api.example.com"],
};
const notes: LirnConfig = { name: "Notes", type: "ingest", env: [{ id: "TOKEN", name: "Token", type: "string", description: "" }] };

function storeBridge(list: unknown, commands: Record<string, (args: unknown) => unknown> = {}) {
  return installPageBridge(async (cmd, args) => {
    if (commands[cmd]) return commands[cmd]!(args);
    if (cmd === "download_plugins") return { success: true };
    if (cmd === "get_plugins_list") return list;
    return null;
  });
}

describe("PluginStorePopup", () => {
  it("downloads, lists the entries with tagline or description, and seals official ones", async () => {
    bridge = storeBridge([
      storeEntry({ name: "bookmarks", author: OFFICIAL_AUTHOR, lirn: bookmarks }),
      storeEntry({ name: "plain-pkg", description: "No block here", url: "/s/plain" }),
    ]);
    renderPage(<PluginStorePopup />, { gatewayUrl: page.gateway.url });
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    const official = await screen.findByRole("button", { name: "Bookmarks" });
    const plain = screen.getByRole("button", { name: "plain-pkg" });
    expect(within(official).getByText("Your bookmarks, searchable")).toBeInTheDocument();
    expect(within(plain).getByText("No block here")).toBeInTheDocument();
    expect(within(official).getByTestId("official-seal")).toBeInTheDocument();
    expect(within(plain).queryByTestId("official-seal")).toBeNull();
    expect(within(official).getByText("GET")).toBeInTheDocument();
    expect(within(official).getByTitle("Installs").textContent).toMatch(/^.[1-4]k$/u);
    expect(bridge.invoke.mock.calls.map((c) => c[0])).toEqual(["download_plugins", "get_plugins_list"]);
  });

  it("notifies and lists nothing when the download fails, without asking for the list", async () => {
    bridge = storeBridge([], { download_plugins: () => Promise.reject("error sending request") });
    renderPage(<PluginStorePopup />, { gatewayUrl: page.gateway.url });
    await waitFor(() =>
      expect(bridge.serviceCalls("notification.notify")).toEqual([{ title: "Error", body: "Failed to load available plugins" }]),
    );
    expect(bridge.invokeCalls("get_plugins_list")).toHaveLength(0);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("installs with the lower-cased collection and every entered value, then closes", async () => {
    bridge = storeBridge([
      storeEntry({ name: "bookmarks", url: "/s/bookmarks", lirn: bookmarks }),
      storeEntry({ name: "notes", url: "/s/notes", main: "main.ts", lirn: notes }),
    ]);
    page.gateway.route((req) => (req.table === "collections" ? { status: 409, body: { code: "23505", message: "duplicate key", details: null, hint: null } } : undefined));
    renderPage(<PluginStorePopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();

    await user.click(await screen.findByRole("button", { name: "Bookmarks" }));
    let drawer = await screen.findByRole("dialog", { name: "Add Plugin" });
    expect(within(drawer).getByText("This plugin can")).toBeInTheDocument();
    expect(within(drawer).getByText("- import-file")).toBeInTheDocument();
    expect(within(drawer).getByText("Network access to these domains")).toBeInTheDocument();
    expect(within(drawer).getByText("api.example.com")).toBeInTheDocument();
    expect(within(drawer).getByText("Required Environment Variables")).toBeInTheDocument();
    expect(within(drawer).getByPlaceholderText("Enter Limit")).toHaveAttribute("type", "number");
    await user.type(within(drawer).getByPlaceholderText("Enter Token"), "secret-1");
    await user.type(within(drawer).getByPlaceholderText("Enter Limit"), "5");
    await user.click(within(drawer).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await user.click(screen.getByRole("button", { name: "Notes" }));
    drawer = await screen.findByRole("dialog", { name: "Add Plugin" });
    expect(within(drawer).getByPlaceholderText("Enter Token")).toHaveValue("secret-1");
    expect(within(drawer).queryByText("This plugin can")).toBeNull();
    await user.click(within(drawer).getByRole("button", { name: "Add Plugin" }));
    await waitFor(() => expect(bridge.serviceCalls("window.close")).toHaveLength(1));
    expect(bridge.invokeCalls("add_plugin")).toEqual([
      {
        request: {
          name: "Notes",
          url: "/s/notes",
          entry_file: "main.ts",
          plugin_type: "ingest",
          meta: { lirn: notes, env: { TOKEN: "secret-1", LIMIT: "5" } },
        },
      },
    ]);
    expect(bridge.serviceCalls("notification.notify")).toEqual([{ title: "Plugin added", body: "Plugin Notes added successfully" }]);
    expect(page.gateway.requests.filter((r) => r.table === "collections")).toHaveLength(0);

    await user.click(within(drawer).getByRole("button", { name: "Close" }));
    await user.click(await screen.findByRole("button", { name: "Bookmarks" }));
    await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Add Plugin" }));
    await waitFor(() => expect(bridge.invokeCalls("add_plugin")).toHaveLength(2));
    // The collection exists already: the insert fails and the install goes on.
    expect(page.gateway.requests.filter((r) => r.table === "collections").map((r) => [r.method, r.body])).toEqual([
      ["POST", { name: "bookmarks", meta: { color: "#00ff00" } }],
    ]);
  });

  it("keeps the store open and notifies when the install fails", async () => {
    bridge = storeBridge([storeEntry({ name: "plain" })], {
      add_plugin: () => Promise.reject("Source directory /data/store/pkg does not exist"),
    });
    renderPage(<PluginStorePopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "plain" }));
    await user.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Add Plugin" }));
    await waitFor(() =>
      expect(bridge.serviceCalls("notification.notify")).toEqual([
        { title: "Error", body: "Failed to add plugin: Source directory /data/store/pkg does not exist" },
      ]),
    );
    expect(bridge.invokeCalls("add_plugin")[0]).toEqual({
      request: { name: "plain", url: "/data/store/pkg", entry_file: "index.ts", meta: {} },
    });
    expect(bridge.serviceCalls("window.close")).toHaveLength(0);
  });
});

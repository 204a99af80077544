import { describe, expect, it } from "vitest";
import { buildAddPluginRequest, defaultCollectionInsert } from "./plugin-request";
import type { LirnConfig, PluginMetadata } from "./plugin-types";

const block: LirnConfig = {
  name: "Bookmarks",
  description: "Saves bookmarks",
  permissions: ["create-item"],
  type: "ingest",
  env: [{ id: "TOKEN", name: "Token", type: "string", description: "d" }],
  defaultCollection: { id: null, name: "My Bookmarks", color: "#ff0000" },
};

const entry = (over: Partial<PluginMetadata> = {}): PluginMetadata => ({
  name: "bookmarks-pkg",
  version: "1.0.0",
  description: "package description",
  author: "someone",
  main: "main.ts",
  url: "/data/store/bookmarks-pkg",
  lirn: block,
  ...over,
});

describe("buildAddPluginRequest", () => {
  const entered = new Map([
    ["TOKEN", "t0k"],
    ["OTHER_PLUGINS_KEY", "typed elsewhere"],
  ]);

  it.each([
    [
      "with a product block: the block whole and every entered value",
      entry(),
      {
        name: "Bookmarks",
        url: "/data/store/bookmarks-pkg",
        entry_file: "main.ts",
        plugin_type: "ingest",
        meta: { lirn: block, env: { TOKEN: "t0k", OTHER_PLUGINS_KEY: "typed elsewhere" } },
      },
    ],
    [
      "without a block: the package name and an empty meta, whatever was typed",
      entry({ lirn: null }),
      { name: "bookmarks-pkg", url: "/data/store/bookmarks-pkg", entry_file: "main.ts", plugin_type: undefined, meta: {} },
    ],
    [
      "main missing: index.ts",
      entry({ main: null }),
      expect.objectContaining({ entry_file: "index.ts" }),
    ],
    ["main empty: index.ts", entry({ main: "" }), expect.objectContaining({ entry_file: "index.ts" })],
  ])("%s", (_, e, request) => {
    expect(buildAddPluginRequest(e, entered)).toEqual(request);
  });

  it("sends no plugin_type key at all without a block", () => {
    expect(JSON.stringify(buildAddPluginRequest(entry({ lirn: undefined }), new Map()))).not.toContain("plugin_type");
  });
});

describe("defaultCollectionInsert", () => {
  it.each([
    ["a capitalised name goes in lower case", entry(), { name: "my bookmarks", meta: { color: "#ff0000" } }],
    ["no default collection", entry({ lirn: { ...block, defaultCollection: null } }), undefined],
    ["an empty name", entry({ lirn: { ...block, defaultCollection: { name: "", color: "#000" } } }), undefined],
    ["no product block", entry({ lirn: null }), undefined],
  ])("%s", (_, e, insert) => {
    expect(defaultCollectionInsert(e)).toEqual(insert);
  });
});

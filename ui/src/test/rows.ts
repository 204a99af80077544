// Rows as the gateway and the shell's commands hand them to pages, for tests to vary.
import type { ItemId } from "@/lib/ids";
import type { PluginId, PluginMetadata, PluginRow, RunId, RunRow } from "@/lib/plugin-types";
import type { SearchResult } from "@/lib/search-result";

let n = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`;

export function pluginRow(over: Partial<PluginRow> = {}): PluginRow {
  return {
    id: uuid() as PluginId,
    name: "Plugin",
    type: "ingest",
    priority: null,
    entry_file: "index.ts",
    cron: null,
    created_at: "2026-03-01T10:00:00+00:00",
    updated_at: "2026-03-02T10:00:00+00:00",
    meta: {},
    ...over,
  };
}

export function runRow(plugin: PluginRow, over: Partial<RunRow> = {}): RunRow {
  return {
    id: uuid() as RunId,
    plugin_id: plugin.id,
    state: "completed",
    updated_at: "2026-03-03T10:00:00+00:00",
    meta: {},
    ...over,
  };
}

export function storeEntry(over: Partial<PluginMetadata> = {}): PluginMetadata {
  return {
    name: "pkg",
    version: "1.0.0",
    description: "A plugin",
    author: "someone",
    main: null,
    url: "/data/store/pkg",
    lirn: null,
    ...over,
  };
}

export function hit(id: string, score: number | null, content = `content of ${id}`): SearchResult {
  return { id: id as ItemId, content, content_highlighted: content, meta: {}, score };
}

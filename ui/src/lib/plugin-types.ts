// Records of the plugin screens: rows read through the gateway and the store's catalogue
// entries as the native side writes them.

import type { PluginId, RunId } from "./ids";

export type { PluginId, RunId };

export type JsonObject = { [key: string]: unknown };

export interface DeclaredInput {
  id: string;
  name: string;
  type: string;
  description: string;
}

export interface PluginEnvVar {
  id: string;
  name: string;
  type: string;
  description: string;
}

export interface StoreConfig {
  icon: string;
  bg: string;
  tagline: string;
}

export interface DefaultCollectionConfig {
  id?: string | null;
  name: string;
  color: string;
}

/** The product block of a manifest. */
export interface LirnConfig {
  name: string;
  description?: string | null;
  permissions?: string[];
  type: string;
  inputs?: DeclaredInput[] | null;
  env?: PluginEnvVar[] | null;
  store?: StoreConfig | null;
  defaultCollection?: DefaultCollectionConfig | null;
  filter?: string | null;
  "allow-net"?: string[] | null;
}

/** One entry of the store as `get_plugins_list` answers it. */
export interface PluginMetadata {
  name: string;
  version: string;
  description?: string | null;
  author?: string | null;
  main?: string | null;
  permissions?: Array<{ id: string; description: string }>;
  lirn?: LirnConfig | null;
  url: string;
}

/** A row of `plugins`. */
export interface PluginRow {
  id: PluginId;
  name: string;
  type: string | null;
  priority: number | null;
  entry_file: string | null;
  cron: string | null;
  created_at: string;
  updated_at: string;
  meta: JsonObject | null;
}

/** The columns of `runs` that the plugin screens read. */
export interface RunRow {
  id: RunId;
  plugin_id: PluginId;
  state: string;
  updated_at: string;
  meta: JsonObject | null;
}

function isObject(v: unknown): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function asObject(v: unknown): JsonObject | undefined {
  return isObject(v) ? v : undefined;
}

/** The row's product block, when its meta holds one as an object. */
export function productBlock(meta: unknown): LirnConfig | undefined {
  const block = asObject(asObject(meta)?.lirn);
  return block as LirnConfig | undefined;
}

/** `meta.lirn.store.icon` and `.bg` of a row, when they are texts. */
export function storeLook(meta: unknown): { icon?: string; bg?: string } {
  const store = asObject(asObject(asObject(meta)?.lirn)?.store);
  return {
    icon: typeof store?.icon === "string" ? store.icon : undefined,
    bg: typeof store?.bg === "string" ? store.bg : undefined,
  };
}

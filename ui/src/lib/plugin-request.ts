import type { JsonObject, PluginMetadata } from "./plugin-types";

/** The argument of `add_plugin`. */
export interface AddPluginRequest {
  name: string;
  url: string;
  entry_file: string;
  plugin_type: string | undefined;
  meta: JsonObject;
}

/** The store entry's display name: the product block's, else the package's. */
export function entryName(entry: PluginMetadata): string {
  return entry.lirn?.name || entry.name;
}

/**
 * The install request for a store entry. Entered values are shared by every entry of the
 * store, so all of them go out, also those typed for another plugin's variables.
 */
export function buildAddPluginRequest(
  entry: PluginMetadata,
  entered: ReadonlyMap<string, string>,
): AddPluginRequest {
  const block = entry.lirn ?? undefined;
  return {
    name: entryName(entry),
    url: entry.url,
    entry_file: entry.main || "index.ts",
    plugin_type: block?.type,
    meta: block ? { lirn: block, env: Object.fromEntries(entered) } : {},
  };
}

/** The collection the store creates before installing, or none. */
export function defaultCollectionInsert(
  entry: PluginMetadata,
): { name: string; meta: { color: string } } | undefined {
  const collection = entry.lirn?.defaultCollection;
  if (!collection?.name) return undefined;
  return { name: collection.name.toLowerCase(), meta: { color: collection.color } };
}

import type { PluginId } from "./plugin-types";

/**
 * Microseconds since the epoch of a timestamp as the gateway writes it
 * ("2026-03-01T10:00:00.123456+00:00"); Date.parse alone would drop the last three digits
 * and make runs written within one millisecond look simultaneous.
 */
export function timestampMicros(text: string): number {
  const m = /^(.*T\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d(?::?\d\d)?)?$/.exec(text);
  if (!m) return Date.parse(text) * 1000;
  const [, head, fraction = "", zone = "Z"] = m;
  const seconds = Date.parse(`${head}${zone.length === 3 ? `${zone}:00` : zone}`);
  const micros = Number((fraction + "000000").slice(0, 6));
  return seconds * 1000 + micros;
}

/**
 * Each plugin's latest run: rows are taken in the order read, and a later row replaces the
 * entry only when its `updated_at` is strictly later, so of equal times the first read stays.
 */
export function latestRunsByPlugin<R extends { plugin_id: PluginId; updated_at: string }>(
  runs: readonly R[],
): Map<PluginId, R> {
  const latest = new Map<PluginId, { run: R; at: number }>();
  for (const run of runs) {
    const at = timestampMicros(run.updated_at);
    const held = latest.get(run.plugin_id);
    if (!held || at > held.at) latest.set(run.plugin_id, { run, at });
  }
  const out = new Map<PluginId, R>();
  for (const [id, { run }] of latest) out.set(id, run);
  return out;
}

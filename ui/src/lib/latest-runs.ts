import type { PluginId } from "./plugin-types";

const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/** The number written by `count` digits at `at`, or -1. */
function digitsAt(text: string, at: number, count: number): number {
  let n = 0;
  for (let i = at; i < at + count; i++) {
    const d = text.charCodeAt(i) - 48;
    if (!(d >= 0 && d <= 9)) return -1;
    n = n * 10 + d;
  }
  return n;
}

/**
 * The gateway's own form ("2026-03-01T10:00:00.123456+00:00", "Z" or "+01" zones) read digit
 * by digit, or undefined for anything else. The tab reads tens of thousands of these at once.
 */
function canonicalMicros(text: string): number | undefined {
  if (text.length < 19 || text[4] !== "-" || text[7] !== "-" || text[10] !== "T" || text[13] !== ":" || text[16] !== ":")
    return undefined;
  const year = digitsAt(text, 0, 4);
  const month = digitsAt(text, 5, 2);
  const day = digitsAt(text, 8, 2);
  const hour = digitsAt(text, 11, 2);
  const minute = digitsAt(text, 14, 2);
  const second = digitsAt(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return undefined;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (day > DAYS_IN_MONTH[month - 1]! + (month === 2 && leap ? 1 : 0)) return undefined;
  let i = 19;
  let micros = 0;
  if (text[i] === ".") {
    const start = ++i;
    while (i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) i++;
    if (i === start) return undefined;
    micros = digitsAt((text.slice(start, Math.min(i, start + 6)) + "000000").slice(0, 6), 0, 6);
  }
  let offsetMinutes = 0;
  const zone = text.slice(i);
  if (zone !== "" && zone !== "Z") {
    const sign = zone[0] === "+" ? 1 : zone[0] === "-" ? -1 : 0;
    if (sign === 0 || (zone.length !== 3 && (zone.length !== 6 || zone[3] !== ":"))) return undefined;
    const zh = digitsAt(zone, 1, 2);
    const zm = zone.length === 6 ? digitsAt(zone, 4, 2) : 0;
    if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return undefined;
    offsetMinutes = sign * (zh * 60 + zm);
  }
  const ms = Date.UTC(year, month - 1, day, hour, minute, second) - offsetMinutes * 60000;
  // Date.UTC reads years 0 to 99 as 1900 to 1999.
  if (year < 100) return undefined;
  return ms * 1000 + micros;
}

/**
 * Microseconds since the epoch of a timestamp as the gateway writes it
 * ("2026-03-01T10:00:00.123456+00:00"); Date.parse alone would drop the last three digits
 * and make runs written within one millisecond look simultaneous.
 */
export function timestampMicros(text: string): number {
  const fast = canonicalMicros(text);
  if (fast !== undefined) return fast;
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

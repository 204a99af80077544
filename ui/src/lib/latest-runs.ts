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

/** Days from 1970-01-01 to a date of the proleptic Gregorian calendar. */
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5) + day - 1;
  return era * 146097 + yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear - 719468;
}

/**
 * The gateway's own form ("2026-03-01T10:00:00.123456+00:00", "Z" or "+01" zones) read digit
 * by digit, or undefined for anything else. The tab reads tens of thousands of these at once,
 * so this makes no strings on the way.
 */
function canonicalMicros(text: string): number | undefined {
  const n = text.length;
  if (n < 19 || text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45 || text.charCodeAt(10) !== 84 || text.charCodeAt(13) !== 58 || text.charCodeAt(16) !== 58)
    return undefined;
  const year = digitsAt(text, 0, 4);
  const month = digitsAt(text, 5, 2);
  const day = digitsAt(text, 8, 2);
  const hour = digitsAt(text, 11, 2);
  const minute = digitsAt(text, 14, 2);
  const second = digitsAt(text, 17, 2);
  // Date.parse reads years 0 to 99 as 1900 to 1999; those take the slow way.
  if (year < 100 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return undefined;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (day > DAYS_IN_MONTH[month - 1]! + (month === 2 && leap ? 1 : 0)) return undefined;
  let i = 19;
  let micros = 0;
  if (i < n && text.charCodeAt(i) === 46) {
    const start = ++i;
    // Digits beyond the sixth are dropped.
    for (let scale = 100000; i < n; i++) {
      const d = text.charCodeAt(i) - 48;
      if (!(d >= 0 && d <= 9)) break;
      micros += d * scale;
      scale = (scale - (scale % 10)) / 10;
    }
    if (i === start) return undefined;
  }
  let offsetMinutes = 0;
  const rest = n - i;
  if (rest > 0 && !(rest === 1 && text.charCodeAt(i) === 90)) {
    const c = text.charCodeAt(i);
    const sign = c === 43 ? 1 : c === 45 ? -1 : 0;
    if (sign === 0 || (rest !== 3 && (rest !== 6 || text.charCodeAt(i + 3) !== 58))) return undefined;
    const zh = digitsAt(text, i + 1, 2);
    const zm = rest === 6 ? digitsAt(text, i + 4, 2) : 0;
    if (zh < 0 || zh > 23 || zm < 0 || zm > 59) return undefined;
    offsetMinutes = sign * (zh * 60 + zm);
  }
  const seconds = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute - offsetMinutes) * 60 + second;
  return seconds * 1000000 + micros;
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
  const latest = new Map<PluginId, { run: R; at?: number }>();
  for (const run of runs) {
    const held = latest.get(run.plugin_id);
    if (!held) {
      // A plugin's first run is read as a time only once a second one comes.
      latest.set(run.plugin_id, { run });
      continue;
    }
    // The same text is the same time, which does not replace.
    if (run.updated_at === held.run.updated_at) continue;
    held.at ??= timestampMicros(held.run.updated_at);
    const at = timestampMicros(run.updated_at);
    if (at > held.at) {
      held.run = run;
      held.at = at;
    }
  }
  const out = new Map<PluginId, R>();
  for (const [id, { run }] of latest) out.set(id, run);
  return out;
}

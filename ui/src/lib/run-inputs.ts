import type { DeclaredInput, JsonObject, PluginId } from "./plugin-types";

/** One run input as `run_plugin` reads it. */
export interface PluginInput {
  id: string;
  type: string;
  value: string;
}

/**
 * The run inputs: id to value in the order the ids were first set. A Map, because an
 * object would move ids such as "1" to the front.
 */
export type RunInputs = ReadonlyMap<string, string>;

/** The remembered inputs of a row's meta, or none when it holds no `inputs` object. */
export function rememberedInputs(meta: unknown): Map<string, string> | undefined {
  const inputs = (meta as JsonObject | null | undefined)?.inputs;
  if (typeof inputs !== "object" || inputs === null || Array.isArray(inputs)) return undefined;
  const out = new Map<string, string>();
  for (const [id, value] of Object.entries(inputs)) out.set(id, typeof value === "string" ? value : String(value));
  return out;
}

/** Sets one input; a new id goes last, a known id keeps its place. */
export function setRunInput(inputs: RunInputs, id: string, value: string): Map<string, string> {
  const next = new Map(inputs);
  next.set(id, value);
  return next;
}

/** One entry per run input in the map's order, typed by its declaration, else "string". */
export function buildInputsList(inputs: RunInputs, declared: readonly DeclaredInput[] | null | undefined): PluginInput[] {
  const types = new Map((declared ?? []).map((d) => [d.id, d.type] as const));
  return [...inputs].map(([id, value]) => ({ id, type: types.get(id) ?? "string", value }));
}

/** The arguments of `run_plugin`: without `inputs` when there are none. */
export function runPluginArgs(
  pluginId: PluginId,
  inputs: RunInputs,
  declared: readonly DeclaredInput[] | null | undefined,
): { pluginId: PluginId; inputs?: PluginInput[] } {
  return inputs.size > 0 ? { pluginId, inputs: buildInputsList(inputs, declared) } : { pluginId };
}

/**
 * The meta to write for the remember box, from the meta as it stands now: only `inputs`
 * changes. Undefined when nothing is to be written.
 */
export function metaWithRememberedInputs(meta: unknown, remember: boolean, inputs: RunInputs): JsonObject | undefined {
  const current: JsonObject =
    typeof meta === "object" && meta !== null && !Array.isArray(meta) ? (meta as JsonObject) : {};
  if (remember && inputs.size > 0) return { ...current, inputs: Object.fromEntries(inputs) };
  if (!remember && Object.hasOwn(current, "inputs")) {
    const { inputs: _dropped, ...rest } = current;
    return rest;
  }
  return undefined;
}

// Symbols are text characters: placed in text, they take its size and colour.
import { SYMBOL_CODE_POINTS, type SymbolKey } from "./code-points";

export type { SymbolKey };

export const symbols = Object.fromEntries(
  Object.entries(SYMBOL_CODE_POINTS).map(([key, cp]) => [key, String.fromCodePoint(cp)]),
) as Record<SymbolKey, string>;

/** The symbol's character, or undefined for a key the table lacks. */
export function symbolFor(key: string): string | undefined {
  return Object.hasOwn(symbols, key) ? symbols[key as SymbolKey] : undefined;
}

// Builds the symbol font before the style sheet is read; the file is only rewritten when its
// bytes change, so a rebuild does not look like a change.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";
import { buildSymbolFont } from "./symbol-font.ts";

export function symbolFont(outFile: string): Plugin {
  const write = () => {
    const font = buildSymbolFont();
    if (existsSync(outFile) && readFileSync(outFile).equals(font)) return;
    mkdirSync(path.dirname(outFile), { recursive: true });
    writeFileSync(outFile, font);
  };
  return {
    name: "lirn-symbol-font",
    enforce: "pre",
    config() {
      write();
    },
  };
}

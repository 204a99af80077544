// Builds the symbol font at build time: the open icon set's outlined glyphs, moved to the
// symbol table's code points and scaled to sit on the text's baseline like letters.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import svg2ttf from "svg2ttf";
import { SYMBOL_CODE_POINTS } from "../src/symbols/code-points.ts";
import { SYMBOL_ICONS } from "./symbol-icons.ts";

export const SYMBOL_FONT_FAMILY = "lirn-symbols";

const UNITS_PER_EM = 1000;
const ADVANCE = 900;
const SCALE = 0.82;
const SHIFT_X = (ADVANCE - UNITS_PER_EM * SCALE) / 2;
const SHIFT_Y = -110;

// Numbers per command; the icon set's outlines use absolute commands only.
const ARITY: Record<string, number> = { M: 2, L: 2, T: 2, C: 6, S: 4, Q: 4, H: 1, V: 1, Z: 0 };

/** Scales and shifts an absolute SVG path. */
export function transformPath(d: string): string {
  const tokens = d.match(/[A-Za-z]|-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/g) ?? [];
  const out: string[] = [];
  let i = 0;
  while (i < tokens.length) {
    const cmd = tokens[i++]!;
    const arity = ARITY[cmd];
    if (arity === undefined) throw new Error(`symbol font: path command ${cmd} is not supported`);
    out.push(cmd);
    if (arity === 0) continue;
    do {
      for (let k = 0; k < arity; k++) {
        const v = Number(tokens[i++]);
        if (Number.isNaN(v)) throw new Error(`symbol font: bad number in path after ${cmd}`);
        const isY = cmd === "V" || (cmd !== "H" && k % 2 === 1);
        const t = isY ? v * SCALE + SHIFT_Y : v * SCALE + SHIFT_X;
        out.push(String(Math.round(t * 100) / 100));
      }
    } while (i < tokens.length && !/[A-Za-z]/.test(tokens[i]!));
  }
  return out.join(" ");
}

function iconSetFont(): string {
  const require = createRequire(import.meta.url);
  const pkg = require.resolve("lucide-static/package.json");
  return readFileSync(pkg.replace(/package\.json$/, "font/lucide.svg"), "utf8");
}

function glyphPaths(font: string): Map<string, string> {
  const paths = new Map<string, string>();
  for (const m of font.matchAll(/<glyph\b([^>]*)\/?>/g)) {
    const attrs = m[1]!;
    const name = /glyph-name="([^"]+)"/.exec(attrs)?.[1];
    const d = /\sd="([^"]*)"/.exec(attrs)?.[1];
    if (name && d) paths.set(name, d);
  }
  return paths;
}

// Plain characters the pages draw that the text fonts lack: the placeholder of a plugin
// without an icon.
export const EXTRA_GLYPHS: Record<number, string> = { 0x29c9: "copy" };

/** The TrueType font drawing every key of the symbol table and the extra characters. */
export function buildSymbolFont(): Buffer {
  const paths = glyphPaths(iconSetFont());
  const glyphs: string[] = [];
  for (const [key, cp] of Object.entries(SYMBOL_CODE_POINTS)) {
    const icon = SYMBOL_ICONS[key as keyof typeof SYMBOL_ICONS];
    if (!icon) throw new Error(`symbol font: no icon for the symbol ${key}`);
    const d = paths.get(icon);
    if (!d) throw new Error(`symbol font: the icon set has no glyph ${icon} (for ${key})`);
    glyphs.push(
      `<glyph glyph-name="${key}" unicode="&#x${cp.toString(16)};" horiz-adv-x="${ADVANCE}" d="${transformPath(d)}"/>`,
    );
  }
  for (const [cp, icon] of Object.entries(EXTRA_GLYPHS)) {
    const d = paths.get(icon);
    if (!d) throw new Error(`symbol font: the icon set has no glyph ${icon} (for U+${Number(cp).toString(16)})`);
    glyphs.push(
      `<glyph glyph-name="${icon}" unicode="&#x${Number(cp).toString(16)};" horiz-adv-x="${ADVANCE}" d="${transformPath(d)}"/>`,
    );
  }
  const svg =
    `<?xml version="1.0" standalone="no"?>\n<svg xmlns="http://www.w3.org/2000/svg"><defs>` +
    `<font id="${SYMBOL_FONT_FAMILY}" horiz-adv-x="${ADVANCE}">` +
    `<font-face font-family="${SYMBOL_FONT_FAMILY}" units-per-em="${UNITS_PER_EM}" ascent="880" descent="-120"/>` +
    `<missing-glyph horiz-adv-x="0"/>${glyphs.join("")}</font></defs></svg>`;
  const ttf = svg2ttf(svg, {
    ts: 0,
    version: "1.0",
    description: "lirn symbols",
    copyright: "Glyphs of the Lucide icon set (ISC License)",
    url: "-",
  });
  return Buffer.from(ttf.buffer);
}

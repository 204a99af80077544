// The built symbol font maps every symbol and the plain placeholder characters to a glyph with
// an outline.
import { buildSymbolFont } from "../../tools/symbol-font.ts";
import { SYMBOL_CODE_POINTS } from "./code-points";

function table(font: Buffer, tag: string): number {
  const count = font.readUInt16BE(4);
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    if (font.toString("latin1", at, at + 4) === tag) return font.readUInt32BE(at + 8);
  }
  throw new Error(`no ${tag} table`);
}

/** Code point to glyph index, from the format 12 subtable of the cmap. */
function characterMap(font: Buffer): Map<number, number> {
  const cmap = table(font, "cmap");
  const map = new Map<number, number>();
  for (let i = 0; i < font.readUInt16BE(cmap + 2); i++) {
    const sub = cmap + font.readUInt32BE(cmap + 4 + i * 8 + 4);
    if (font.readUInt16BE(sub) !== 12) continue;
    for (let g = 0; g < font.readUInt32BE(sub + 12); g++) {
      const at = sub + 16 + g * 12;
      const [start, end, glyph] = [font.readUInt32BE(at), font.readUInt32BE(at + 4), font.readUInt32BE(at + 8)];
      for (let cp = start; cp <= end; cp++) map.set(cp, glyph + cp - start);
    }
  }
  return map;
}

/** Whether the glyph has an outline: its entry in the glyph table is not empty. */
function hasOutline(font: Buffer, glyph: number): boolean {
  const long = font.readInt16BE(table(font, "head") + 50) === 1;
  const loca = table(font, "loca");
  const offset = (i: number) => (long ? font.readUInt32BE(loca + i * 4) : font.readUInt16BE(loca + i * 2) * 2);
  return offset(glyph + 1) > offset(glyph);
}

describe("the symbol font", () => {
  const font = buildSymbolFont();
  const map = characterMap(font);

  it.each([...Object.entries(SYMBOL_CODE_POINTS), ["the placeholder ⧉", 0x29c9] as const])(
    "draws %s",
    (_, cp) => {
      const glyph = map.get(cp);
      expect(glyph).toBeGreaterThan(0);
      expect(hasOutline(font, glyph!)).toBe(true);
    },
  );

  it("leaves other characters to the text fonts", () => {
    expect(map.has("A".codePointAt(0)!)).toBe(false);
    expect(map.has(0x29c8)).toBe(false);
  });
});

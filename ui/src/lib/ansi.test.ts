import { describe, expect, it } from "vitest";
import { logLines, splitColourCodes } from "./ansi";

const E = "\x1b";
const RED = "rgb(239 68 68)";

describe("splitColourCodes", () => {
  it.each([
    ["no codes", "plain text\n", [{ text: "plain text\n" }]],
    ["red between defaults", `ok${E}[31mbad${E}[0mend`, [{ text: "ok" }, { text: "bad", colour: RED }, { text: "end" }]],
    [
      "every colour of the table",
      `${E}[30ma${E}[31mb${E}[32mc${E}[33md${E}[34me${E}[35mf${E}[36mg${E}[37mh`,
      [
        { text: "a", colour: "rgb(17 24 39)" },
        { text: "b", colour: RED },
        { text: "c", colour: "rgb(34 197 94)" },
        { text: "d", colour: "rgb(234 179 8)" },
        { text: "e", colour: "rgb(59 130 246)" },
        { text: "f", colour: "rgb(168 85 247)" },
        { text: "g", colour: "rgb(6 182 212)" },
        { text: "h", colour: "rgb(209 213 219)" },
      ],
    ],
    ["unknown numbers are the default", `${E}[31mx${E}[1my${E}[91mz${E}[3mw`, [{ text: "x", colour: RED }, { text: "y" }, { text: "z" }, { text: "w" }]],
    ["colours replace, not combine", `${E}[31m${E}[32mgreen`, [{ text: "green", colour: "rgb(34 197 94)" }]],
    ["three digits are no code", `${E}[310mx`, [{ text: `${E}[310mx` }]],
    ["codes without the escape stay text", "[31mred? 250ms 0m done", [{ text: "[31mred? 250ms 0m done" }]],
    ["a code at the very end shows nothing", `line${E}[0m`, [{ text: "line" }]],
    ["a lone escape stays", `a${E}b${E}[mc`, [{ text: `a${E}b${E}[mc` }]],
    ["the empty log", "", []],
  ])("%s", (_, text, pieces) => {
    expect(splitColourCodes(text)).toEqual(pieces);
  });
});

describe("logLines", () => {
  it("cuts at line feeds, carries a colour into the next line and measures the widest line", () => {
    const { lines, widest } = logLines(`a${E}[31mb\nc\n\n\tx${E}[0my\n`);
    expect(lines).toEqual([
      { text: "ab", pieces: [{ text: "a" }, { text: "b", colour: RED }] },
      { text: "c", pieces: [{ text: "c", colour: RED }] },
      { text: "", pieces: [] },
      { text: "\txy", pieces: [{ text: "\tx", colour: RED }, { text: "y" }] },
      { text: "", pieces: [] },
    ]);
    expect(widest).toBe(10);
  });

  it("has no lines for the empty log", () => {
    expect(logLines("")).toEqual({ lines: [], widest: 0 });
  });
});

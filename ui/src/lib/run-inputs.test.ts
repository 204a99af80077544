import { describe, expect, it } from "vitest";
import { metaWithRememberedInputs, rememberedInputs, runPluginArgs, setRunInput } from "./run-inputs";
import type { DeclaredInput, PluginId } from "./plugin-types";

const pid = "7b0c1a56-58e5-4d0e-9a43-6f1f0f0a4c11" as PluginId;
const declared: DeclaredInput[] = [
  { id: "folder", name: "Folder", type: "file", description: "" },
  { id: "query", name: "Query", type: "string", description: "" },
];

describe("runPluginArgs", () => {
  it("lists inputs in first-set order, typed by declaration, undeclared ids as string", () => {
    let inputs = new Map<string, string>();
    inputs = setRunInput(inputs, "query", "cats");
    inputs = setRunInput(inputs, "10", "numeric id");
    inputs = setRunInput(inputs, "folder", "/home/u/a.txt");
    inputs = setRunInput(inputs, "query", "dogs"); // keeps its first place
    expect(runPluginArgs(pid, inputs, declared)).toEqual({
      pluginId: pid,
      inputs: [
        { id: "query", type: "string", value: "dogs" },
        { id: "10", type: "string", value: "numeric id" },
        { id: "folder", type: "file", value: "/home/u/a.txt" },
      ],
    });
  });

  it("still sends a cleared file value", () => {
    const inputs = setRunInput(setRunInput(new Map(), "folder", "/x"), "folder", "");
    expect(runPluginArgs(pid, inputs, declared).inputs).toEqual([{ id: "folder", type: "file", value: "" }]);
  });

  it("has no inputs key without entries, also without declarations", () => {
    const args = runPluginArgs(pid, new Map(), undefined);
    expect(args).toEqual({ pluginId: pid });
    expect(Object.hasOwn(args, "inputs")).toBe(false);
  });
});

describe("remembered inputs", () => {
  it("reads a row's inputs and nothing from a meta without them", () => {
    expect([...(rememberedInputs({ inputs: { folder: "/a", query: "q" } }) ?? [])]).toEqual([["folder", "/a"], ["query", "q"]]);
    expect(rememberedInputs({ state: {} })).toBeUndefined();
    expect(rememberedInputs({ inputs: ["x"] })).toBeUndefined();
    expect(rememberedInputs(null)).toBeUndefined();
  });

  it.each([
    ["ticked with entries writes inputs, keeps the rest", { state: { n: 1 }, inputs: { old: "1" } }, true, [["folder", ""]], { state: { n: 1 }, inputs: { folder: "" } }],
    ["ticked without entries writes nothing", { state: 1 }, true, [], undefined],
    ["unticked removes inputs only", { state: { n: 1 }, env: { K: "v" }, inputs: { a: "b" } }, false, [["a", "b"]], { state: { n: 1 }, env: { K: "v" } }],
    ["unticked without inputs writes nothing", { state: 1 }, false, [["a", "b"]], undefined],
  ] as const)("%s", (_, meta, remember, entries, written) => {
    expect(metaWithRememberedInputs(meta, remember, new Map(entries as unknown as [string, string][]))).toEqual(written);
  });
});

import { describe, expect, it } from "vitest";
import { mergeHits } from "./merge";
import { answerPrompt, askErrorText, contextText, expansionPrompt } from "./prompts";
import { hit } from "@/test/rows";

import answerFixture from "./fixtures/answer-prompt.txt?raw";
import expansionFixture from "./fixtures/expansion-prompt.txt?raw";

describe("prompts", () => {
  it("expansion prompt is the fixture byte for byte", () => {
    expect(expansionPrompt("Where did I park?")).toBe(expansionFixture);
  });

  it("answer prompt with a two-source context is the fixture byte for byte", () => {
    const context = contextText([{ content: "Level 3, row B" }, { content: "line one\nline two" }]);
    expect(answerPrompt(context, "Where did I park?")).toBe(answerFixture);
  });

  it("context text: one block per source, two line feeds between neighbours, empty without sources", () => {
    expect(contextText([])).toBe("");
    expect(contextText([{ content: "a" }])).toBe('<source id="0">\na\n</source>\n');
    expect(contextText([{ content: "a" }, { content: null }])).toBe(
      '<source id="0">\na\n</source>\n\n\n<source id="1">\n\n</source>\n',
    );
  });

  it("the Ask error names Ollama and the model", () => {
    expect(askErrorText("gpt-4o-mini")).toBe(
      "Failed to connect to Ollama. Make sure Ollama is running with the gpt-4o-mini model installed.",
    );
  });
});

describe("mergeHits", () => {
  it.each([
    {
      name: "an item found twice keeps its first place and the later score",
      lists: [[hit("a", 0.5), hit("b", 0.4)], [hit("a", 0.4)]],
      want: ["a:0.4", "b:0.4"],
    },
    {
      name: "the later score decides the place after sorting",
      lists: [[hit("a", 0.5), hit("b", 0.4)], [hit("c", 0.45), hit("a", 0.3)]],
      want: ["c:0.45", "b:0.4", "a:0.3"],
    },
    {
      name: "equal scores keep the order of first appearance",
      lists: [[hit("x", 0.2), hit("y", 0.2)], [hit("z", 0.2), hit("x", 0.2)]],
      want: ["x:0.2", "y:0.2", "z:0.2"],
    },
    {
      name: "a null score sorts last",
      lists: [[hit("n", null), hit("m", 0.01)]],
      want: ["m:0.01", "n:null"],
    },
    { name: "no hits", lists: [[], []], want: [] },
  ])("$name", ({ lists, want }) => {
    expect(mergeHits(lists).map((h) => `${h.id}:${h.score}`)).toEqual(want);
  });

  it("the later hit's data is kept", () => {
    const merged = mergeHits([[hit("a", 0.5, "first")], [hit("a", 0.1, "second")]]);
    expect(merged).toEqual([hit("a", 0.1, "second")]);
  });

  it("keeps at most 20, the best ones", () => {
    const many = Array.from({ length: 30 }, (_, i) => hit(`i${i}`, i / 100));
    const merged = mergeHits([many.slice(0, 15), many.slice(15)]);
    expect(merged).toHaveLength(20);
    expect(merged[0]?.id).toBe("i29");
    expect(merged[19]?.id).toBe("i10");
  });
});

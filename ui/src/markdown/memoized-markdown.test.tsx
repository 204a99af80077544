import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/tooltip";
import { MessageProvider } from "./message-context";
import { MemoizedMarkdown } from "./memoized-markdown";
import { sourceNumber } from "./source-number";
import { splitGrowingMarkdown, splitMarkdownBlocks } from "./split-blocks";

function renderAnswer(content: string, sources: string[] = []) {
  return render(
    <TooltipProvider>
      <MessageProvider sources={sources}>
        <div data-testid="answer">
          <MemoizedMarkdown id="m1" content={content} />
        </div>
      </MessageProvider>
    </TooltipProvider>,
  ).getByTestId("answer");
}

describe("splitMarkdownBlocks", () => {
  it("splits into block tokens whose texts add up to the whole", () => {
    const text = "# Title\n\nFirst paragraph.\n\n- a\n- b\n\n```\ncode\n```\n";
    const blocks = splitMarkdownBlocks(text);
    expect(blocks.join("")).toBe(text);
    expect(blocks.map((b) => b.trim()).filter((b) => b !== "")).toEqual(["# Title", "First paragraph.", "- a\n- b", "```\ncode\n```"]);
  });
});

describe("splitGrowingMarkdown", () => {
  it("splits a text grown piece by piece as it splits the whole text", () => {
    const full = "<answer>\n# Where\n\nThe bike is in the shed <source id=\"0\"/>.\n\n- keys: drawer\n- code: 1234\n\n```\nlock\n```\n\nDone.</answer>";
    let split = undefined as ReturnType<typeof splitGrowingMarkdown> | undefined;
    for (let i = 1; i <= full.length; i += 3) split = splitGrowingMarkdown(full.slice(0, i), split);
    split = splitGrowingMarkdown(full, split);
    expect(split.blocks).toEqual(splitMarkdownBlocks(full));
  });

  it("starts afresh when the text changed other than at its end", () => {
    const first = splitGrowingMarkdown("a\n\nb", undefined);
    expect(splitGrowingMarkdown("x\n\nb", first).blocks).toEqual(splitMarkdownBlocks("x\n\nb"));
  });
});

describe("answer sanitiser", () => {
  it.each([
    ["a script goes with its content", "<script>window.__pwned = 1</script>safe", "script", "safe"],
    ["an element off the list is unwrapped", "<answer>The answer</answer>", "answer", "The answer"],
    ["an svg is unwrapped", '<svg onload="window.__pwned=1"><b>x</b></svg>', "svg", "x"],
    ["an iframe is unwrapped", '<iframe src="https://evil.test"></iframe>ok', "iframe", "ok"],
  ])("%s", (_name, html, gone, text) => {
    const answer = renderAnswer(html);
    expect(answer.querySelector(gone)).toBeNull();
    expect(answer.textContent).toContain(text);
    expect(answer.textContent).not.toContain("__pwned");
  });

  it.each([
    ["onerror is dropped", '<img src="https://x.test/a.png" onerror="window.__pwned=1">', "img", "onerror", null],
    ["a javascript: link loses its address", '<a href="javascript:alert(1)">x</a>', "a", "href", null],
    ["a javascript: image loses its address", '<img src="javascript:alert(1)">', "img", "src", null],
    ["an image over http stays", '<img src="http://x.test/a.png">', "img", "src", "http://x.test/a.png"],
    ["a data: image goes", '<img src="data:image/png;base64,AAAA">', "img", "src", null],
    ["an xmpp link stays", '<a href="xmpp:me@x.test">x</a>', "a", "href", "xmpp:me@x.test"],
    ["an id is prefixed", '<p id="top">x</p>', "p", "id", "user-content-top"],
    ["a name is prefixed", '<a name="n">x</a>', "a", "name", "user-content-n"],
    ["a style attribute goes", '<p style="position:fixed">x</p>', "p", "style", null],
    ["a checkbox input stays", '<input type="checkbox" checked>', "input", "type", "checkbox"],
  ])("%s", (_name, html, selector, attribute, value) => {
    const el = renderAnswer(html).querySelector(selector);
    expect(el).not.toBeNull();
    expect(el!.getAttribute(attribute)).toBe(value);
  });

  it("any input becomes a disabled checkbox", () => {
    const input = renderAnswer('<input type="text" value="x">').querySelector("input");
    expect(input?.getAttribute("type")).toBe("checkbox");
    expect(input).toBeDisabled();
  });

  it("markdown links with javascript: lose their address", () => {
    const a = renderAnswer("[click](javascript:alert(1))").querySelector("a");
    expect(a?.getAttribute("href") ?? "").toBe("");
  });
});

describe("citation chips", () => {
  const ids = ["item-0", "item-1", "item-2"];

  it("source 2 shows 3 and its tooltip names the third item, opening at once and staying on click", async () => {
    const answer = renderAnswer('<answer>Parked on level 3 <source id="2"/>.</answer>', ids);
    const chip = answer.querySelector("[data-citation]") as HTMLElement;
    expect(chip.textContent).toContain("3");
    expect(answer.textContent).toContain("Parked on level 3");

    const user = userEvent.setup();
    await user.hover(chip);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("item-2");
    await user.click(chip);
    expect(screen.getByRole("tooltip")).toHaveTextContent("item-2");
  });

  it.each([
    ['<source id="abc"/>', 1],
    ['<source doc-id="doc_1" id="5"/>', 2],
    ['<source id="s-1"/>', 2],
    ["<source/>", 1],
  ])("%s gives the figure %i", (html, figure) => {
    const chip = renderAnswer(`x ${html}`, ids).querySelector("[data-citation]");
    expect(within(chip as HTMLElement).getByText(String(figure))).toBeInTheDocument();
  });

  it.each([
    ["7", undefined, 7],
    [undefined, "user-content-12", 12],
    ["x", "y", 0],
    [undefined, undefined, 0],
  ])("sourceNumber(%j, %j) = %i", (docId, id, n) => {
    expect(sourceNumber(docId, id)).toBe(n);
  });
});

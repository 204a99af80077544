import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/tooltip";
import { snippetParts } from "./highlighted-snippet";
import { ItemCard, type CardItem, type ItemCardProps } from "./item-card";
import type { ItemId } from "@/lib/ids";

const item = (over: Partial<CardItem> = {}): CardItem => ({ id: "11111111-1111-4111-8111-111111111111" as ItemId, content: "plain", meta: {}, ...over });

function card(props: ItemCardProps) {
  const { container } = render(
    <TooltipProvider>
      <ItemCard {...props} />
    </TooltipProvider>,
  );
  return container;
}

describe("snippetParts", () => {
  it.each([
    ["a <mark>b</mark> c", [["a ", false], ["b", true], [" c", false]]],
    ["<mark>x</mark></mark>y", [["x", true], ["y", false]]],
    ["<b>bold</b>", [["<b>bold</b>", false]]],
    ["<MARK>no</MARK>", [["<MARK>no</MARK>", false]]],
    ["", []],
  ])("%j", (snippet, want) => {
    expect(snippetParts(snippet).map((p) => [p.text, p.marked])).toEqual(want);
  });
});

describe("ItemCard body", () => {
  it("draws only <mark> as highlight and every other character of the snippet as text", () => {
    const snippet = 'a <mark>cat</mark> <b>bold</b> </mark><img src=x onerror="window.__pwned=1"><mark>dog</mark>';
    const el = card({ item: item({ content_highlighted: snippet }) });
    expect([...el.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["cat", "dog"]);
    expect(el.querySelector("b, img")).toBeNull();
    expect(el.textContent).toContain('<b>bold</b> <img src=x onerror="window.__pwned=1">');
  });

  it("shows raw HTML of the content as text, drops images and draws headings bold", () => {
    const content = '# Title\n\n<script>window.__pwned=1</script>\n\nhi <svg onload="x()">\n\n![pic](https://x.test/p.png)';
    const el = card({ item: item({ content }) });
    expect(el.querySelector("script, svg, img, h1")).toBeNull();
    expect(el.textContent).toContain("<script>window.__pwned=1</script>");
    expect(el.textContent).toContain('hi <svg onload="x()">');
    expect(el.querySelector("p.font-bold")?.textContent).toBe("Title");
  });

  it("content links do not navigate", () => {
    const el = card({ item: item({ content: "[go](javascript:alert(1)) and [web](https://x.test)" }) });
    expect(el.querySelector("a")).toBeNull();
    expect(el.textContent).toContain("go and web");
  });
});

describe("ItemCard lines", () => {
  it.each<[string, ItemCardProps, string | null, string | null]>([
    ["username line", { item: item({ meta: { username: "bob" } }) }, "@bob:", null],
    ["username off", { item: item({ meta: { username: "bob" } }), username: false }, null, "@bob:"],
    ["author", { item: item({ meta: { author: "Ann <b>" } }) }, "Ann <b> •", null],
    ["author off", { item: item({ meta: { author: "Ann" } }), author: false }, null, "Ann •"],
    ["score to two decimals", { item: item({ score: 0.456 }) }, "Relevance score: 0.46", null],
    ["score 0 hidden", { item: item({ score: 0 }) }, null, "Relevance score"],
    ["score off", { item: item({ score: 0.5 }), score: false }, null, "Relevance score"],
    ["age from meta createdAt over created_at", { item: item({ meta: { createdAt: new Date(Date.now() - 2 * 86400e3).toISOString() }, created_at: new Date().toISOString() }) }, "2 days ago", null],
    ["a future date", { item: item({ created_at: new Date(Date.now() + 3 * 86400e3 + 60e3).toISOString() }) }, "in 3 days", null],
    ["date off", { item: item({ created_at: new Date().toISOString() }), date: false }, null, "ago"],
    ["a bad date shows none", { item: item({ created_at: "not a date" }) }, null, "ago"],
  ])("%s", (_name, props, shown, hidden) => {
    const text = card(props).textContent ?? "";
    if (shown) expect(text).toContain(shown);
    if (hidden) expect(text).not.toContain(hidden);
  });
});

describe("ItemCard link rule", () => {
  it.each<[string, ItemCardProps, string | null]>([
    ["meta externalId links to the post", { item: item({ meta: { externalId: "123" } }) }, "https://twitter.com/username/status/123"],
    ["the card item's own externalId", { item: item({ externalId: "9" }) }, "https://twitter.com/username/status/9"],
    ["a hostile id stays in the path", { item: item({ meta: { externalId: "1/../../x?y" } }) }, "https://twitter.com/username/status/1%2F..%2F..%2Fx%3Fy"],
    ["a given target wins", { item: item({ meta: { externalId: "123" } }), href: "/popups/item/iid?iid=1" }, "/popups/item/iid?iid=1"],
    ["no id and no target: no link", { item: item() }, null],
  ])("%s", (_name, props, href) => {
    const el = card(props);
    const a = el.querySelector("a");
    expect(a?.getAttribute("href") ?? null).toBe(href);
    if (a) expect(a.getAttribute("target")).toBe("_blank");
    expect(el.querySelector(".cursor-pointer") !== null).toBe(href !== null);
  });

  it("a card with an action shows the pointer and runs it", () => {
    const onClick = vi.fn();
    const el = card({ item: item(), onClick });
    const box = el.querySelector(".cursor-pointer") as HTMLElement;
    box.click();
    expect(onClick).toHaveBeenCalledOnce();
  });
});

describe("ItemCard date", () => {
  it("shows the full time in the locale as the age's tooltip", async () => {
    const at = new Date(Date.now() - 3 * 3600 * 1000);
    card({ item: item({ created_at: at.toISOString() }) });
    await userEvent.hover(screen.getByText("about 3 hours ago"));
    expect((await screen.findByRole("tooltip")).textContent).toBe(at.toLocaleString());
  });

  it("shows it too when the pointer crosses the card before the age", async () => {
    const at = new Date(Date.now() - 3 * 3600 * 1000);
    card({ item: item({ content: "body text", created_at: at.toISOString() }) });
    await userEvent.hover(screen.getByText("body text"));
    await userEvent.hover(screen.getByText("about 3 hours ago"));
    expect((await screen.findByRole("tooltip")).textContent).toBe(at.toLocaleString());
  });
});

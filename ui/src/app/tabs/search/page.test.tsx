import http from "node:http";
import type { AddressInfo } from "node:net";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOSTILE, HOSTILE_TEXT, pwned, renderPage } from "@/test/render-page";
import type { SearchResult } from "@/lib/search-result";
import { setHostedEndpoints } from "@/models/endpoints";
import { startFakeModelServer, type FakeModelServer } from "@/test/fake-model-server";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import type { ItemId } from "@/lib/ids";
import SearchPage from "./page";

const hits = (n: number, prefix = "h"): SearchResult[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `${prefix}${i}` as ItemId,
    content: `content ${i}`,
    content_highlighted: `<mark>content</mark> ${i}`,
    meta: {},
    score: 0.5,
  }));

let bridge: FakeBridge;
let searchAnswer: (args: Record<string, unknown>) => unknown;

beforeEach(() => {
  searchAnswer = () => [];
  bridge = installFakeBridge({
    commands: { search_fts: (args) => searchAnswer(args) },
    services: { "keychain.get": () => "" },
  });
});
afterEach(() => {
  bridge.uninstall();
});

function input() {
  return screen.getByPlaceholderText(/lirn$/) as HTMLTextAreaElement;
}
async function submit(text: string) {
  const el = input();
  await act(async () => {
    el.value = text;
    fireEvent.keyDown(el, { key: "Enter" });
  });
}
/** Matches an element's own full text, white space as it stands. */
const exactly = (text: string) => (_: string, el: Element | null) =>
  el?.textContent === text && [...(el?.children ?? [])].every((c) => c.textContent !== text);

const searchCalls = () => bridge.invoke.mock.calls.filter(([c]) => c === "search_fts").map(([, a]) => a);

// Rendering pages of cards under a loaded machine takes a while.
vi.setConfig({ testTimeout: 20_000 });

describe("SearchPage search", () => {
  it("sends the words joined by OR with limit 10, lists the hits and raises the limit for good", async () => {
    searchAnswer = ({ limit }) => hits(limit === 10 ? 10 : 15);
    renderPage(<SearchPage />);
    expect(screen.queryByText(/Found/)).toBeNull();

    await submit("  cats   dogs ");
    expect(await screen.findByText(exactly('Found 10 results for "cats   dogs"'))).toBeInTheDocument();
    expect(searchCalls()).toEqual([{ query: "cats OR dogs", limit: 10 }]);
    expect(input().value).toBe("  cats   dogs "); // the input keeps its text
    expect(document.querySelectorAll("[data-item-id]")).toHaveLength(10);

    fireEvent.click(screen.getByRole("button", { name: "Show more results" }));
    expect(await screen.findByText(exactly('Found 15 results for "cats   dogs"'))).toBeInTheDocument();
    expect(searchCalls()[1]).toEqual({ query: "cats OR dogs", limit: 20 });
    expect(screen.queryByRole("button", { name: "Show more results" })).toBeNull();

    await submit("birds");
    await screen.findByText('Found 15 results for "birds"');
    expect(searchCalls()[2]).toEqual({ query: "birds", limit: 20 });
  });

  it.each([
    [9, false],
    [10, true],
  ])("%i hits: Show more results shown = %s", async (n, shown) => {
    searchAnswer = () => hits(n);
    renderPage(<SearchPage />);
    await submit("x");
    await screen.findByText(`Found ${n} results for "x"`);
    expect(screen.queryByRole("button", { name: "Show more results" }) !== null).toBe(shown);
  });

  it("shows the failure and no results, and the empty answer", async () => {
    searchAnswer = () => Promise.reject("Failed to execute search query: boom");
    renderPage(<SearchPage />);
    await submit("x");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to perform search: Failed to execute search query: boom",
    );
    expect(screen.getByText('No results found for "x"')).toBeInTheDocument();

    searchAnswer = () => [];
    await submit("nothing");
    expect(await screen.findByText('No results found for "nothing"')).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("blank input and a submit while busy do nothing", async () => {
    let release: (v: unknown) => void = () => {};
    searchAnswer = () => new Promise((r) => (release = r));
    renderPage(<SearchPage />);
    await submit("   ");
    input().value = "with shift";
    fireEvent.keyDown(input(), { key: "Enter", shiftKey: true });
    expect(searchCalls()).toHaveLength(0);

    await submit("first");
    await submit("second");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(searchCalls()).toEqual([{ query: "first", limit: 10 }]);
    expect(screen.getByRole("button", { name: "Send" })).toBeDisabled();
    await act(async () => release(hits(1)));
    await screen.findByText('Found 1 results for "first"');
  });

  it("hostile hits show as text, set no global and call nothing", async () => {
    searchAnswer = () => [
      {
        id: "evil",
        content: HOSTILE_TEXT,
        content_highlighted: `a <mark>hit</mark> ${HOSTILE_TEXT}`,
        meta: { username: HOSTILE.img, author: HOSTILE.svg, externalId: "1\"><script>x()</script>" },
        score: 1,
      },
    ];
    const { container } = renderPage(<SearchPage />);
    await submit("evil");
    await screen.findByText('Found 1 results for "evil"');
    expect(container.querySelector("script, img, svg, iframe, [onerror], [onload]")).toBeNull();
    expect([...container.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["hit"]);
    expect(container.textContent).toContain(HOSTILE.script);
    expect(container.querySelector("a")?.getAttribute("href")).toBe(
      "https://twitter.com/username/status/1%22%3E%3Cscript%3Ex()%3C%2Fscript%3E",
    );
    expect(pwned()).toBeUndefined();
    expect(bridge.invoke.mock.calls.map(([c]) => c)).toEqual(["search_fts"]);
  });
});

describe("SearchPage modes", () => {
  it("switching keeps each mode's results; the hint shows in an empty conversation", async () => {
    searchAnswer = () => hits(2);
    renderPage(<SearchPage />);
    expect(input().placeholder).toBe("Search lirn");
    await submit("x");
    await screen.findByText('Found 2 results for "x"');
    fireEvent.click(screen.getByRole("button", { name: /Ask/ }));
    expect(input().placeholder).toBe("Ask lirn");
    expect(screen.getByText("Ask your memories...")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Ask/ }));
    expect(screen.getByText('Found 2 results for "x"')).toBeInTheDocument();
  });
});

describe("SearchPage busy across modes", () => {
  it("a search draws no Thinking line in the hidden conversation; switching to Ask meanwhile shows it", async () => {
    let release: (v: unknown) => void = () => {};
    searchAnswer = () => new Promise((r) => (release = r));
    renderPage(<SearchPage />);
    await submit("x");
    expect(screen.getByLabelText("Searching")).toBeInTheDocument();
    expect(screen.queryByText("Thinking...")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Ask/ }));
    expect(screen.getByText("Thinking...")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Ask/ }));
    await act(async () => release(hits(1)));
    await screen.findByText('Found 1 results for "x"');
    expect(screen.queryByText("Thinking...")).toBeNull();
  });
});

describe("SearchPage Ask", () => {
  let server: FakeModelServer;
  beforeEach(async () => {
    server = await startFakeModelServer("ollama");
  });
  afterEach(async () => {
    setHostedEndpoints({});
    await server.close();
  });

  const ollamaRow = () => ({
    id: "s",
    ollama_url: null,
    meta: { models: { assistant: { selected: "ollama", options: { ollama: { url: server.url, model: "qwen-test" } } } } },
  });

  async function toAsk() {
    fireEvent.click(screen.getByRole("button", { name: /Ask/ }));
    expect(input().placeholder).toBe("Ask lirn");
  }

  it("streams the answer with citation chips whose tooltips name the items", async () => {
    searchAnswer = ({ query }) =>
      query === "bike OR shed"
        ? [{ id: "item-shed", content: "Bike in the shed", content_highlighted: "", meta: {}, score: 0.4 }]
        : [{ id: "item-lock", content: "Lock code", content_highlighted: "", meta: {}, score: 0.2 }];
    server.expansion = { kind: "tool", args: { queries: ["bike shed", "lock"] } };
    server.answer = { kind: "ok", pieces: ["<answer>It is in the shed", ' <source id="0"/>', ' and the code is known <source id="1"/>.</answer>'] };
    renderPage(<SearchPage />, { settingsRow: ollamaRow() });
    await toAsk();

    await submit("where is my bike?");
    expect(input().value).toBe("");
    const answer = await waitFor(() => {
      const el = document.querySelector('[data-role="assistant"]') as HTMLElement;
      expect(el?.textContent).toContain("and the code is known");
      return el;
    });
    expect(document.querySelector('[data-role="user"]')?.textContent).toBe("where is my bike?");
    expect(answer.querySelector("answer")).toBeNull();
    const chips = [...answer.querySelectorAll("[data-citation]")] as HTMLElement[];
    expect(chips.map((c) => c.textContent?.replace(/\D/g, ""))).toEqual(["1", "2"]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Send" })).toBeEnabled());
    expect(screen.queryByText("Thinking...")).toBeNull();

    await userEvent.setup().hover(chips[1]!);
    expect(await screen.findByRole("tooltip")).toHaveTextContent("item-lock");
    expect(searchCalls()).toEqual([{ query: "bike OR shed", limit: 10 }, { query: "lock", limit: 10 }]);
  });

  it("a question asked before the settings row has arrived waits for it and asks the chosen model", async () => {
    server.expansion = { kind: "tool", args: { queries: ["q"] } };
    server.answer = { kind: "ok", pieces: ["From the chosen model."] };
    // A gateway that holds the row until the question is in.
    const held: Array<() => void> = [];
    const gateway = http.createServer((req, res) => {
      const answer = () => {
        res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
        res.end(JSON.stringify(ollamaRow()));
      };
      if (req.method === "GET" && req.url?.startsWith("/settings")) held.push(answer);
      else res.writeHead(404).end();
    });
    await new Promise<void>((resolve) => gateway.listen(0, "127.0.0.1", resolve));
    try {
      renderPage(<SearchPage />, { gatewayUrl: `http://127.0.0.1:${(gateway.address() as AddressInfo).port}` });
      await toAsk();
      await waitFor(() => expect(held).toHaveLength(1));
      await submit("q");
      held.splice(0).forEach((go) => go());
      expect(await screen.findByText("From the chosen model.")).toBeInTheDocument();
      expect(screen.queryByRole("alert")).toBeNull();
    } finally {
      held.splice(0).forEach((go) => go());
      await new Promise((resolve) => gateway.close(resolve));
    }
  });

  it("a broken stream keeps the partial answer and shows the error", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "break", pieces: ["Half an ans", "wer"] };
    renderPage(<SearchPage />, { settingsRow: ollamaRow() });
    await toAsk();
    await submit("q");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to connect to Ollama. Make sure Ollama is running with the qwen-test model installed.",
    );
    expect(document.querySelector('[data-role="assistant"]')?.textContent).toBe("Half an answer");
  });

  it("a stream that fails at once leaves no empty answer; openai still names Ollama", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "fail" };
    setHostedEndpoints({ openaiBaseUrl: `${server.url}/v1` });
    renderPage(<SearchPage />, {
      settingsRow: { id: "s", meta: { models: { assistant: { selected: "openai", options: { openai: { model: "gpt-test" } } } } } },
    });
    await toAsk();
    await submit("q");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to connect to Ollama. Make sure Ollama is running with the gpt-test model installed.",
    );
    expect(document.querySelector('[data-role="assistant"]')).toBeNull();
    expect(document.querySelectorAll('[data-role="user"]')).toHaveLength(1);
    expect(server.requests.some((r) => r.path === "/v1/chat/completions")).toBe(true);
    expect(bridge.serviceCalls()).toContain("keychain.get");
  });

  it("an answer that repeats hostile markup runs none of it", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "ok", pieces: [HOSTILE_TEXT, '\n\n<iframe src="javascript:x"></iframe><source id="0"/>'] };
    searchAnswer = () => [{ id: "i0", content: HOSTILE_TEXT, content_highlighted: "", meta: {}, score: 1 }];
    const { container } = renderPage(<SearchPage />, { settingsRow: ollamaRow() });
    await toAsk();
    await submit("q");
    await waitFor(() => expect(screen.getByRole("button", { name: "Send" })).toBeEnabled());
    const answer = container.querySelector('[data-role="assistant"]') as HTMLElement;
    expect(answer).not.toBeNull();
    expect(within(answer).getAllByText("click", { exact: false }).length).toBeGreaterThan(0);
    expect(container.querySelector("script, svg, iframe, [onerror], [onload], a[href^='javascript']")).toBeNull();
    expect(pwned()).toBeUndefined();
    expect(bridge.invoke.mock.calls.map(([c]) => c)).toEqual(["search_fts"]);
  });
});

import { fireEvent, render, screen } from "@testing-library/react";
import { LogView } from "./log-view";

const E = "\x1b";

function copy(view: HTMLElement): string | undefined {
  let copied: string | undefined;
  const clipboardData = { setData: (_: string, value: string) => (copied = value) };
  fireEvent.copy(view, { clipboardData });
  return copied;
}

describe("LogView", () => {
  const log = Array.from({ length: 5000 }, (_, i) => `${i % 20 === 0 ? `${E}[3${i % 8}m` : ""}line ${i}`).join("\n");

  // jsdom lays nothing out: the view draws the lines an unmeasured view holds.
  it("draws only the lines in view of a long log, each on its own row", () => {
    render(<LogView text={log} />);
    const rows = document.querySelectorAll("[data-log-row]");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(200);
    expect(rows[0]!.textContent).toBe("line 0");
    expect(screen.getByTestId("log-view").firstElementChild).toHaveStyle({ height: `${5000 * 16}px`, minWidth: "9ch" });
  });

  it("copies a selection whose middle is not drawn, and the whole log after select-all", () => {
    render(<LogView text={`alpha${E}[31mbeta\ngamma\ndelta`} />);
    const view = screen.getByTestId("log-view");
    const rows = [...document.querySelectorAll<HTMLElement>("[data-log-row]")];
    // From inside "beta" (in its coloured span) to inside "delta", as the user drags it.
    const selection = document.getSelection()!;
    selection.setBaseAndExtent(rows[0]!.querySelector("span")!.firstChild!, 2, rows[2]!.querySelector("span")!.firstChild!, 3);
    rows[1]!.remove(); // as if scrolled out of view
    expect(copy(view)).toBe("ta\ngamma\ndel");

    fireEvent.keyDown(view, { key: "a", ctrlKey: true });
    expect(copy(view)).toBe("alphabeta\ngamma\ndelta");
    fireEvent.mouseDown(view);
    selection.removeAllRanges();
    expect(copy(view)).toBeUndefined();
  });

  it("reads No logs available without text", () => {
    render(<LogView />);
    expect(screen.getByTestId("log-view").textContent).toBe("No logs available");
  });
});

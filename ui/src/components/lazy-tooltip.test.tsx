import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LazyTooltip } from "./lazy-tooltip";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "./tooltip";

function draw(lazy: boolean, onClick: () => void) {
  const trigger = <button type="button" aria-label="Show logs" className="size-[9px]" onClick={onClick} />;
  render(
    <TooltipProvider delayDuration={0}>
      <button type="button">before</button>
      {lazy ? (
        <LazyTooltip content="Show logs">{trigger}</LazyTooltip>
      ) : (
        <Tooltip>
          <TooltipTrigger asChild>{trigger}</TooltipTrigger>
          <TooltipContent>Show logs</TooltipContent>
        </Tooltip>
      )}
    </TooltipProvider>,
  );
  return screen.getByRole("button", { name: "Show logs" });
}

// The tooltip's timers (no delay) run on a clock the test drives: each step is followed by 20 ms
// of it. Testing Library advances a fake clock between its own steps only where it finds `jest`.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
const settle = () => act(() => vi.advanceTimersByTimeAsync(20));

type Step = [name: string, perform: (user: UserEvent, trigger: HTMLElement) => Promise<void>];

/** What shows after each step of one session with the trigger. */
async function session(lazy: boolean, steps: Step[]) {
  const onClick = vi.fn();
  const trigger = draw(lazy, onClick);
  const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  const seen: unknown[] = [];
  const looks: unknown[] = [];
  for (const [name, perform] of steps) {
    await perform(user, trigger);
    await settle();
    const tip = screen.queryByRole("tooltip");
    seen.push([name, tip?.textContent ?? null, tip ? trigger.getAttribute("aria-describedby") === tip.id : null]);
    // Placed against the trigger (unplaced, it would sit off screen) and in the same state.
    const placed = document.querySelector<HTMLElement>("[data-radix-popper-content-wrapper]")?.style.transform;
    looks.push([trigger.getAttribute("data-state"), placed]);
  }
  // The same element throughout, and its own click still runs.
  expect(screen.getByRole("button", { name: "Show logs" })).toBe(trigger);
  expect(onClick).toHaveBeenCalledTimes(steps.filter(([name]) => name === "click" || name === "release").length);
  cleanup();
  return { seen, looks };
}

const byPointer: Step[] = [
  ["hover", (u, t) => u.hover(t)],
  ["escape", (u) => u.keyboard("{Escape}")],
  ["leave", (u, t) => u.unhover(t)],
  ["hover again", (u, t) => u.hover(t)],
  ["click", (u, t) => u.click(t)],
  ["focus elsewhere", (u) => u.click(screen.getByRole("button", { name: "before" }))],
  ["tab in", (u) => u.tab()],
];
// A press without a move first, as a touch or a pen gives.
const byPress: Step[] = [
  [
    "press",
    async (_, t) => {
      fireEvent.pointerDown(t);
      act(() => t.focus());
    },
  ],
  [
    "release",
    async (_, t) => {
      fireEvent.pointerUp(t);
      fireEvent.click(t);
    },
  ],
];
const byKeyboard: Step[] = [
  ["focus elsewhere", (u) => u.click(screen.getByRole("button", { name: "before" }))],
  ["tab in", (u) => u.tab()],
  ["tab out", (u) => u.tab({ shift: true })],
  ["tab in again", (u) => u.tab()],
  ["hover", (u, t) => u.hover(t)],
];

describe("LazyTooltip", () => {
  it("is drawn as the plain tooltip's trigger, without its machinery, until first used", () => {
    const plain = draw(false, () => {}).outerHTML;
    cleanup();
    const trigger = draw(true, () => {});
    expect(trigger.outerHTML).toBe(plain);
    expect(plain).toBe('<button type="button" aria-label="Show logs" class="size-[9px]" data-state="closed"></button>');
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each([
    [
      "pointer",
      byPointer,
      [
        ["hover", "Show logs", true],
        ["escape", null, null],
        ["leave", null, null],
        ["hover again", "Show logs", true],
        ["click", null, null],
        ["focus elsewhere", null, null],
        ["tab in", "Show logs", true],
      ],
    ],
    [
      "keyboard",
      byKeyboard,
      [
        ["focus elsewhere", null, null],
        ["tab in", "Show logs", true],
        ["tab out", null, null],
        ["tab in again", "Show logs", true],
        ["hover", "Show logs", true],
      ],
    ],
    [
      "press",
      byPress,
      [
        ["press", null, null],
        ["release", null, null],
      ],
    ],
  ])("first used by %s, opens and closes as the plain tooltip does", async (_, steps, want) => {
    const plain = await session(false, steps);
    const lazy = await session(true, steps);
    expect(plain.seen).toEqual(want);
    expect(lazy.seen).toEqual(want);
    expect(lazy.looks).toEqual(plain.looks);
  });

  it("opens at the pointer entry that mounts it", async () => {
    const trigger = draw(true, () => {});
    // The entry alone, as when the pointer's first move over the trigger comes with it.
    fireEvent.pointerOver(trigger);
    await settle();
    expect(screen.getByRole("tooltip").textContent).toBe("Show logs");
  });
});

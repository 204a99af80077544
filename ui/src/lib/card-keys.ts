import type { KeyboardEvent } from "react";

/**
 * The key handler of a card that acts as a button: Enter or Space on the card itself opens it.
 * A key pressed on a control inside the card (its Delete or Run button) bubbles up to the card
 * as well, and stays that control's alone.
 */
export function openOnCardKey(open: () => void) {
  return (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };
}

// Drag regions: pressing the primary button on one (not on a control inside it) moves the
// window. The attribute also marks the element for the shell.
import type { MouseEvent } from "react";
import { startDragging } from "@/shell/windows";

export const DRAG_REGION_ATTR = "data-lirn-drag-region";

const INTERACTIVE = "a, button, input, select, textarea, [role=button], [data-no-drag]";

function onMouseDown(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || event.detail > 1) return;
  const target = event.target as HTMLElement | null;
  if (target?.closest(INTERACTIVE)) return;
  startDragging().catch((e) => console.warn("Window drag failed:", e));
}

/** Spread onto an element to make it a drag region. */
export const dragRegionProps = { [DRAG_REGION_ATTR]: "", onMouseDown } as const;

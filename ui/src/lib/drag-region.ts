// Drag regions: the shell moves the window when an element marked with the attribute is
// dragged by the primary button.
import { DRAG_REGION_ATTRIBUTE } from "@/shell/windows";

/** Spread onto an element to make it a drag region. */
export const dragRegionProps = { [DRAG_REGION_ATTRIBUTE]: "" } as const;

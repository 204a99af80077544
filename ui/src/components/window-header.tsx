import type { HTMLAttributes } from "react";
import { cn } from "@/lib/cn";
import { dragRegionProps } from "@/lib/drag-region";
import { SaveStatusDot } from "./save-status-dot";

/** The strip under the overlay title bar: a drag region with room for the window buttons. */
export function WindowHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div {...props} {...dragRegionProps} className={cn("relative w-full shrink-0 pt-8", className)}>
      <SaveStatusDot />
    </div>
  );
}

// A numbered source tag of an Ask answer; its tooltip names the cited item.
import { useRef } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { useMessageSources } from "@/markdown/message-context";
import { symbols } from "@/symbols/symbols";

export function CitationChip({ n }: { n: number }) {
  const sources = useMessageSources();
  const itemId = sources[n];
  const chip = useRef<HTMLSpanElement>(null);
  // A click on the chip must not close its tooltip: neither the trigger's own close handlers
  // nor the bubble's outside-press dismissal may run for it.
  const keepOpen = (e: { preventDefault(): void }) => e.preventDefault();
  return (
    <Tooltip delayDuration={0}>
      <TooltipTrigger asChild onPointerDown={keepOpen} onClick={keepOpen}>
        <span
          ref={chip}
          data-citation={n}
          className="mx-0.5 inline-flex h-4 items-center gap-0.5 rounded bg-blue-500/20 px-1 align-middle text-[10px] font-semibold leading-none text-blue-500"
        >
          <span aria-hidden>{symbols.Number}</span>
          {n + 1}
        </span>
      </TooltipTrigger>
      {itemId !== undefined && (
        <TooltipContent
          side="top"
          className="lirn-selectable"
          onPointerDownOutside={(e) => {
            if (chip.current?.contains(e.target as Node)) e.preventDefault();
          }}
        >
          {itemId}
        </TooltipContent>
      )}
    </Tooltip>
  );
}

import { PluginIconSquare } from "./plugin-icon-square";
import { Tooltip, TooltipContent, TooltipTrigger } from "./tooltip";
import { symbols } from "@/symbols/symbols";
import { openOnCardKey } from "@/lib/card-keys";
import { entryName } from "@/lib/plugin-request";
import type { PluginMetadata } from "@/lib/plugin-types";
import { OFFICIAL_AUTHOR } from "@/config/endpoints";

/** A made-up install figure, drawn anew with every render of the card. */
function installsFigure(): string {
  return `${1 + Math.floor(Math.random() * 4)}k`;
}

/** One store entry; the whole card opens its drawer. */
export function StoreCard({ entry, onOpen }: { entry: PluginMetadata; onOpen: () => void }) {
  const store = entry.lirn?.store ?? undefined;
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={entryName(entry)}
      onClick={onOpen}
      onKeyDown={openOnCardKey(onOpen)}
      className="flex min-w-0 gap-2 rounded-lg bg-gray-900/80 p-2.5 outline-none hover:bg-gray-800/80 focus-visible:ring-2 focus-visible:ring-blue-500"
    >
      <PluginIconSquare icon={store?.icon || undefined} bg={store?.bg} fallbackBg="#222" size={24} showPlaceholder={false} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate text-sm font-semibold text-gray-50">{entryName(entry)}</span>
        <span className="line-clamp-2 text-xs text-gray-400">{store?.tagline || entry.description}</span>
        <span className="w-fit rounded-full bg-blue-500 px-2.5 text-[11px] font-bold leading-5 text-white">GET</span>
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1 text-gray-400">
        <span className="flex items-center gap-1 text-xs" title="Installs">
          <span aria-hidden>{symbols.IcloudAndArrowDown}</span>
          {installsFigure()}
        </span>
        {entry.author === OFFICIAL_AUTHOR && (
          <Tooltip>
            <TooltipTrigger asChild>
              <span className="text-blue-500" aria-label="Official Plugin" data-testid="official-seal">
                {symbols.CheckmarkSeal}
              </span>
            </TooltipTrigger>
            <TooltipContent>Official Plugin</TooltipContent>
          </Tooltip>
        )}
      </div>
    </div>
  );
}

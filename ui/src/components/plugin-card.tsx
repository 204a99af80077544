import type { MouseEvent, ReactNode } from "react";
import { PluginIconSquare } from "./plugin-icon-square";
import { runStateColour } from "./run-state-dot";
import { LazyTooltip } from "./lazy-tooltip";
import { symbols } from "@/symbols/symbols";
import { runStatusText } from "@/lib/status-text";
import { storeLook, type PluginRow, type RunRow } from "@/lib/plugin-types";
import { openOnCardKey } from "@/lib/card-keys";
import { cn } from "@/lib/cn";

/** One installed plugin with the state of its latest run. */
export function PluginCard({
  plugin,
  latestRun,
  onOpenDetails,
  onShowLogs,
  onRun,
  children,
}: {
  plugin: PluginRow;
  latestRun?: RunRow;
  onOpenDetails: () => void;
  onShowLogs: () => void;
  onRun: () => void;
  /** Rendered beside the card, outside its click area (the log dialog). */
  children?: ReactNode;
}) {
  const { icon, bg } = storeLook(plugin.meta);
  const stop = (action: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    action();
  };
  const colour = latestRun ? runStateColour(latestRun.state) : undefined;

  return (
    <>
      <div
        role="button"
        tabIndex={0}
        aria-label={plugin.name}
        onClick={onOpenDetails}
        onKeyDown={openOnCardKey(onOpenDetails)}
        className="relative flex min-h-24 flex-col gap-1 rounded-lg bg-gray-900/80 p-3 outline-none hover:bg-gray-800/80 focus-visible:ring-2 focus-visible:ring-blue-500"
      >
        <div className="flex min-w-0 items-center gap-2">
          <PluginIconSquare icon={icon} bg={bg} fallbackBg="#333" size={24} />
          <span className="truncate text-sm font-semibold text-gray-50">{plugin.name}</span>
        </div>
        {latestRun && (
          <div className="flex min-w-0 items-center gap-1.5 pr-10">
            <LazyTooltip content="Show logs">
              <button
                type="button"
                aria-label="Show logs"
                onClick={stop(onShowLogs)}
                className={cn(
                  "size-[9px] shrink-0 rounded-full hover:brightness-125",
                  !colour && "border border-gray-400 hover:border-gray-200",
                )}
                style={colour ? { background: colour } : undefined}
              />
            </LazyTooltip>
            <span className="truncate text-xs text-gray-300">{runStatusText(latestRun)}</span>
          </div>
        )}
        <button
          type="button"
          aria-label="Run"
          onClick={stop(onRun)}
          className="absolute bottom-2 right-2 flex size-8 items-center justify-center rounded-full bg-gray-700 text-gray-50 hover:bg-gray-600 active:bg-gray-500"
        >
          {symbols.Play}
        </button>
      </div>
      {children}
    </>
  );
}

import { symbols } from "@/symbols/symbols";
import { itemsLine, queueLine } from "./overview-lines";
import { useQueueCounts, useVectorizationStatus } from "./use-home-data";
import { HomeCard } from "./home-card";

export function OverviewCard() {
  const status = useVectorizationStatus();
  const queue = queueLine(useQueueCounts());
  const pending = status.data === undefined && status.isPending;
  const items = status.data ? itemsLine(status.data.total_items) : null;
  return (
    <HomeCard symbol={symbols.InfoCircleFill} title="Overview">
      <div className="flex flex-col gap-0.5 text-xs text-gray-300">
        <div className="min-h-4" data-line="items">
          {pending ? null : items !== null ? (
            items
          ) : (
            <span className="flex items-center gap-1">
              <span aria-hidden>{symbols.CheckmarkCircleFill}</span>
              No items yet
            </span>
          )}
        </div>
        {queue !== null && <div data-line="queue">{queue}</div>}
      </div>
    </HomeCard>
  );
}

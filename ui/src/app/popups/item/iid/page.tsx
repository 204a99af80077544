// One item with its details and metadata. No window opens this route.
import { formatDistanceToNow } from "date-fns";
import { useMemo, type ReactNode } from "react";
import { ItemCard } from "@/components/item-card";
import { TooltipProvider } from "@/components/tooltip";
import type { ItemId } from "@/lib/ids";
import { useGatewayQuery } from "@/state/use-gateway-query";
import type { ItemRow } from "../../collections/cid/use-collection-items";

function Centered({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 p-4 text-center">
      <div className="text-sm font-semibold text-gray-100">{title}</div>
      <div className="text-xs text-gray-400">{text}</div>
    </div>
  );
}

function since(value: string): string {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : formatDistanceToNow(d, { addSuffix: true });
}

function Detail({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-2">
      <span className="shrink-0 text-gray-400">{label}</span>
      <span className="lirn-selectable min-w-0 break-all text-gray-100">{children}</span>
    </div>
  );
}

function ItemView({ iid }: { iid: ItemId }) {
  const { data: item, error, isPending } = useGatewayQuery<ItemRow>(["gateway", "items", "one", iid], (c) =>
    c.from("items").select("*").eq("id", iid).single(),
  );
  if (isPending) return <div className="flex flex-1 items-center justify-center text-sm text-gray-400">Loading item...</div>;
  if (!item) return <Centered title="Error loading item" text={error?.message || "Unknown error occurred"} />;
  const meta = item.meta ?? {};
  // The parts keep their height (shrink-0): the column scrolls instead of squeezing them.
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3 text-xs">
      <ItemCard item={item} score={false} className="shrink-0 border-0" />
      <section className="flex shrink-0 flex-col gap-1">
        <h2 className="text-sm font-semibold text-gray-100">Item Details</h2>
        <Detail label="ID:">{item.id}</Detail>
        {item.collection_id && <Detail label="Collection ID:">{item.collection_id}</Detail>}
        <Detail label="Created:">{since(item.created_at)}</Detail>
        <Detail label="Updated:">{since(item.updated_at)}</Detail>
      </section>
      {Object.keys(meta).length > 0 && (
        <section className="flex shrink-0 flex-col gap-1">
          <h2 className="text-sm font-semibold text-gray-100">Metadata</h2>
          <pre className="lirn-selectable overflow-x-auto rounded-md bg-gray-950/60 p-2 text-[11px] text-gray-200">
            {JSON.stringify(meta, null, 2)}
          </pre>
        </section>
      )}
    </div>
  );
}

export default function ItemPopup() {
  const iid = useMemo(() => (new URLSearchParams(window.location.search).get("iid") ?? "") as ItemId, []);
  return (
    <TooltipProvider>
      <div className="flex min-h-0 flex-1 flex-col">
        {iid === "" ? <Centered title="Invalid item ID" text="No item ID provided" /> : <ItemView iid={iid} />}
      </div>
    </TooltipProvider>
  );
}

// The collections, two to a row; a click opens a collection's items, deletable ones can go.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { TooltipProvider } from "@/components/tooltip";
import { notify } from "@/lib/notify";
import { openPopupWindow } from "@/lib/open-popup-window";
import { ROUTE } from "@/routes";
import { confirm } from "@/shell/dialogs";
import { usePostgrest } from "@/state/use-postgrest";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { COLLECTIONS_QUERY_KEY, type CollectionRow } from "./collection";
import { CollectionCard } from "./collection-card";
import { deleteCollection, deleteConfirmationText } from "./delete-collection";

export default function CollectionsTab() {
  const client = usePostgrest();
  const queryClient = useQueryClient();
  const { data } = useGatewayQuery<CollectionRow[]>(COLLECTIONS_QUERY_KEY, (c) =>
    c.from("collections").select("*"),
  );

  const open = useCallback((row: CollectionRow) => {
    void openPopupWindow(`${ROUTE.collectionItems}?cid=${encodeURIComponent(row.id)}`, `${row.name} - Items`, 600, 700);
  }, []);

  const remove = useCallback(
    async (row: CollectionRow) => {
      let yes = false;
      try {
        yes = await confirm(deleteConfirmationText(row.name), { title: "Delete Collection", kind: "warning" });
      } catch (e) {
        console.error("The confirmation dialog failed:", e);
      }
      if (!yes) return;
      const outcome = await deleteCollection(client, row);
      if (outcome.ok) await notify("Collection deleted", outcome.body);
      else await notify("Error deleting collection", outcome.body);
      await queryClient.invalidateQueries({ queryKey: COLLECTIONS_QUERY_KEY });
    },
    [client, queryClient],
  );

  return (
    <TooltipProvider>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        <div className="grid grid-cols-2 gap-2">
          {(data ?? []).map((row) => (
            <CollectionCard key={row.id} row={row} onOpen={open} onDelete={(r) => void remove(r)} />
          ))}
        </div>
      </div>
    </TooltipProvider>
  );
}

import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { openOnCardKey } from "@/lib/card-keys";
import { symbols } from "@/symbols/symbols";
import { collectionColor, type CollectionRow } from "./collection";

export interface CollectionCardProps {
  row: CollectionRow;
  onOpen: (row: CollectionRow) => void;
  onDelete: (row: CollectionRow) => void;
}

export function CollectionCard({ row, onOpen, onDelete }: CollectionCardProps) {
  const color = collectionColor(row);
  return (
    <div
      role="button"
      tabIndex={0}
      data-collection-id={row.id}
      onClick={() => onOpen(row)}
      onKeyDown={openOnCardKey(() => onOpen(row))}
      className="flex h-12 min-w-0 cursor-pointer items-center justify-between gap-2 rounded-lg border border-gray-800 bg-gray-950/50 px-2.5 transition-colors hover:bg-gray-800/60"
    >
      <span
        className="truncate rounded-md px-2 py-0.5 text-xs font-semibold"
        style={color ? { backgroundColor: color, color: "rgba(255, 255, 255, 0.9)" } : { color: "rgba(255, 255, 255, 0.9)" }}
      >
        {row.name}
      </span>
      {row.is_deletable !== false && (
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              aria-label="Delete"
              onClick={(e) => {
                e.stopPropagation();
                onDelete(row);
              }}
              className="flex size-6 shrink-0 items-center justify-center rounded-md text-sm text-gray-400 hover:bg-gray-800 hover:text-gray-50"
            >
              {symbols.Trash}
            </button>
          </TooltipTrigger>
          <TooltipContent>Delete</TooltipContent>
        </Tooltip>
      )}
    </div>
  );
}

import { symbols } from "@/symbols/symbols";
import { cn } from "@/lib/cn";

/** A file input's drop box: the path, cut at its start so its end shows, or the hint. */
export function FileDropBox({
  value,
  highlighted,
  onClear,
}: {
  value: string | undefined;
  highlighted: boolean;
  onClear: () => void;
}) {
  return (
    <div
      data-testid="drop-box"
      data-highlighted={highlighted || undefined}
      className={cn(
        "flex h-12 items-center gap-2 rounded-lg border border-dashed border-gray-600 px-3 text-sm text-gray-400",
        highlighted && "border-blue-500 bg-blue-500/10 text-gray-200",
      )}
    >
      {value ? (
        <>
          {/* Right-to-left overflow puts the ellipsis at the start; the bdi keeps the path's own order. */}
          <span dir="rtl" className="lirn-selectable min-w-0 flex-1 truncate text-left text-gray-100">
            <bdi>{value}</bdi>
          </span>
          <button type="button" aria-label="Clear" onClick={onClear} className="shrink-0 text-gray-400 hover:text-gray-50">
            {symbols.Xmark}
          </button>
        </>
      ) : (
        <span className="w-full text-center">Drag and drop a file or folder</span>
      )}
    </div>
  );
}

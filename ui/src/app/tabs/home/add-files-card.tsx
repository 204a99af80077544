// Files and folders dropped anywhere on the window are imported with `add_files`.
import { useEffect, useRef, useState } from "react";
import { cn } from "@/lib/cn";
import { notify } from "@/lib/notify";
import { invoke } from "@/shell/commands";
import { onDragDrop } from "@/shell/drag-drop";
import { symbols } from "@/symbols/symbols";
import { HomeCard } from "./home-card";

function failureText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return "Failed to upload files";
}

export function AddFilesCard() {
  const [dragging, setDragging] = useState(false);
  const [uploads, setUploads] = useState(0);
  const [summary, setSummary] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const importPaths = async (paths: string[]) => {
      setUploads((n) => n + 1);
      setSummary(null);
      try {
        const answer = await invoke<string>("add_files", { paths });
        if (mounted.current) setSummary(answer);
        await notify("Files uploaded successfully", answer);
      } catch (e) {
        await notify("Upload failed", failureText(e));
      } finally {
        if (mounted.current) setUploads((n) => n - 1);
      }
    };
    const stop = onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else if (event.type === "drop") {
        setDragging(false);
        if (event.paths.length > 0) void importPaths(event.paths);
      }
    });
    return () => {
      mounted.current = false;
      stop();
    };
  }, []);

  return (
    <HomeCard symbol={symbols.FolderBadgePlus} title="Add Files">
      <div
        data-dragging={dragging || undefined}
        className={cn(
          "flex flex-1 items-center justify-center rounded-lg border border-dashed border-gray-600 text-xs text-gray-400 transition-colors",
          dragging && "border-blue-500 bg-blue-500/10 text-gray-100",
        )}
      >
        {uploads > 0 ? (
          "Uploading..."
        ) : summary !== null ? (
          <span className="flex items-center gap-1 text-green-500">
            <span aria-hidden>{symbols.CheckmarkCircleFill}</span>
            Done
          </span>
        ) : (
          "Drop files here"
        )}
      </div>
    </HomeCard>
  );
}

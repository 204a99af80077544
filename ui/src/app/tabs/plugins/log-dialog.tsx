import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { invoke } from "@/shell/commands";
import { SmoothButton } from "@/components/smooth-button";
import { LogView } from "@/components/log-view";
import { symbols } from "@/symbols/symbols";
import { RUNS_KEY } from "@/lib/plugin-queries";
import type { RunRow } from "@/lib/plugin-types";

const REPROCESSABLE = new Set(["cancelled", "failed", "running"]);

/** The log of a plugin's latest run, read on every opening, with its re-process button. */
export function LogDialog({
  pluginName,
  run,
  open,
  onOpenChange,
}: {
  pluginName: string;
  run: RunRow;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const queryClient = useQueryClient();
  const [log, setLog] = useState<string | undefined>(undefined);
  const [reading, setReading] = useState(false);
  const [processing, setProcessing] = useState(false);
  const openRef = useRef(open);
  openRef.current = open;

  const readLog = useCallback(async () => {
    setReading(true);
    try {
      setLog(await invoke<string>("get_run_logs", { runId: run.id }));
    } catch (e) {
      console.error("Failed to read the run log:", e);
    } finally {
      setReading(false);
    }
  }, [run.id]);

  useEffect(() => {
    if (open) void readLog();
  }, [open, readLog]);

  const reprocess = async () => {
    setProcessing(true);
    try {
      await invoke<null>("process_run_manually", { runId: run.id });
      await queryClient.invalidateQueries({ queryKey: RUNS_KEY });
      if (openRef.current) await readLog();
    } catch (e) {
      console.error("Failed to re-process the run:", e);
    } finally {
      setProcessing(false);
    }
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 bg-black/20" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed inset-x-4 bottom-4 top-16 flex flex-col gap-3 rounded-xl border border-gray-800 bg-gray-950 p-4 text-gray-100 shadow-xl"
        >
          <div className="flex items-start justify-between gap-3">
            <div className="min-w-0">
              <Dialog.Title className="truncate text-sm font-semibold">Failed Run: {pluginName}</Dialog.Title>
              <p className="text-xs text-gray-400">Occurred at {new Date(run.updated_at).toLocaleString()}</p>
            </div>
            <Dialog.Close aria-label="Close" className="text-gray-400 hover:text-gray-50">
              {symbols.Xmark}
            </Dialog.Close>
          </div>
          <div className="min-h-0 flex-1 overflow-hidden rounded-md bg-black/30 p-2">
            {reading ? (
              <p className="text-xs text-gray-400">Loading logs...</p>
            ) : (
              <LogView text={log} className="size-full" />
            )}
          </div>
          {REPROCESSABLE.has(run.state) && (
            <div className="flex justify-end">
              <SmoothButton disabled={processing} onClick={() => void reprocess()}>
                {processing ? "Processing..." : "Re-process Run"}
              </SmoothButton>
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

import { useEffect, useRef, useState } from "react";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { SmoothButton } from "@/components/smooth-button";
import { notify } from "@/lib/notify";
import { pidFromLocation, readPlugin } from "@/lib/plugin-queries";
import { productBlock, type LirnConfig, type PluginId, type PluginRow } from "@/lib/plugin-types";
import { rememberedInputs, runPluginArgs, setRunInput, type RunInputs } from "@/lib/run-inputs";
import { writeRememberedInputs } from "@/lib/plugin-writes";
import { symbols } from "@/symbols/symbols";
import { invoke } from "@/shell/commands";
import { onDragDrop } from "@/shell/drag-drop";
import { closeWindow } from "@/shell/windows";
import { FileDropBox } from "./file-drop-box";

function failureText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === "string" && e) return e;
  return "Failed to run plugin";
}

function RunForm({ pid, row, block }: { pid: PluginId; row: PluginRow; block: LirnConfig }) {
  const client = usePostgrest();
  const [inputs, setInputs] = useState<RunInputs>(() => rememberedInputs(row.meta) ?? new Map());
  const [remember, setRemember] = useState(() => rememberedInputs(row.meta) !== undefined);
  const [dragging, setDragging] = useState(false);
  const declared = block.inputs ?? [];
  const firstFileInput = declared.find((d) => d.type === "file");
  const firstFileRef = useRef(firstFileInput?.id);
  firstFileRef.current = firstFileInput?.id;

  const set = (id: string, value: string) => setInputs((m) => setRunInput(m, id, value));

  useEffect(() => {
    let stop: (() => void) | undefined;
    try {
      stop = onDragDrop((event) => {
        if (event.type === "enter" || event.type === "over") setDragging(true);
        else if (event.type === "leave") setDragging(false);
        else {
          setDragging(false);
          const target = firstFileRef.current;
          const path = event.paths[0];
          if (target !== undefined && path !== undefined) set(target, path);
        }
      });
    } catch (e) {
      console.error("File drops are not available:", e);
    }
    return () => stop?.();
  }, []);

  const run = async () => {
    try {
      try {
        await writeRememberedInputs(client, pid, remember, inputs);
      } catch (e) {
        console.warn("Remembered inputs not written:", e);
      }
      const answer = await invoke("run_plugin", { ...runPluginArgs(pid, inputs, declared) });
      console.info("Plugin run started:", answer);
      await closeWindow();
    } catch (e) {
      await notify("Error", failureText(e));
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-4 pb-4 *:shrink-0">
      <div>
        <h1 className="text-base font-semibold text-gray-50">{block.name}</h1>
        {block.description && <p className="text-sm text-gray-400">{block.description}</p>}
      </div>
      <hr className="border-gray-800" />
      {declared.map((input) => {
        if (input.type === "file") {
          return (
            <div key={input.id} className="flex flex-col gap-1">
              <span className="text-sm font-medium text-gray-100">
                {`${input.name} `}
                <span aria-hidden>{symbols.Paperclip}</span>
              </span>
              {input.description && <span className="text-xs text-gray-400">{input.description}</span>}
              <FileDropBox value={inputs.get(input.id)} highlighted={dragging} onClear={() => set(input.id, "")} />
            </div>
          );
        }
        if (input.type === "string") {
          return (
            <label key={input.id} className="flex flex-col gap-1">
              <span className="text-sm font-medium text-gray-100">{input.name}</span>
              {input.description && <span className="text-xs text-gray-400">{input.description}</span>}
              <input
                type="text"
                placeholder={`Enter ${input.name.toLowerCase()}`}
                value={inputs.get(input.id) ?? ""}
                onChange={(e) => set(input.id, e.target.value)}
                className="rounded-md border border-gray-700 bg-gray-900 px-2 py-1 text-sm text-gray-50 outline-none focus:border-blue-500"
              />
            </label>
          );
        }
        return null;
      })}
      <label className="mt-auto flex items-center gap-2 text-sm text-gray-200">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        Remember these inputs for future runs
      </label>
      <SmoothButton accented className="w-full" onClick={() => void run()}>
        Run
      </SmoothButton>
    </div>
  );
}

function RunPlugin({ pid }: { pid: PluginId }) {
  // Read once: inputs being typed must not be reset by a read on focus.
  const plugin = useGatewayQuery<PluginRow>(["plugin-for-run", pid], (c) => readPlugin(c, pid), {
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    staleTime: Infinity,
  });
  const row = plugin.data;
  const block = row ? productBlock(row.meta) : undefined;
  if (!row || !block) return <p className="p-4 text-sm text-gray-400">Loading plugin configuration...</p>;
  return <RunForm pid={pid} row={row} block={block} />;
}

/** The plugin's declared inputs and the start of a run. */
export default function RunPluginPopup() {
  const pid = pidFromLocation();
  if (!pid) return <p className="p-4 text-sm text-gray-400">Loading plugin configuration...</p>;
  return <RunPlugin pid={pid} />;
}

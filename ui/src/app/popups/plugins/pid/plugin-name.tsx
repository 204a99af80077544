import { useEffect, useMemo, useRef, useState } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { SaveStatus } from "@/state/save-status";
import { createDebouncedSave, shouldSaveName } from "@/lib/debounced-save";
import { cn } from "@/lib/cn";

const STATUS_TEXT: Partial<Record<SaveStatus, { text: string; className: string }>> = {
  [SaveStatus.SAVING]: { text: "Saving...", className: "text-gray-400" },
  [SaveStatus.SUCCESS]: { text: "Saved", className: "text-green-500" },
  [SaveStatus.ERROR]: { text: "Error", className: "text-red-500" },
};

/**
 * The plugin's name, turned into a field by a click. Changes are saved 500 ms after the
 * last one; Escape puts the stored name back and drops a save that has not started.
 */
export function PluginName({
  storedName,
  save,
}: {
  storedName: string | undefined;
  /** Writes the name; answers the gateway's error message, or null. */
  save: (name: string) => Promise<string | null>;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(storedName ?? "");
  const [status, setStatus] = useState(SaveStatus.IDLE);
  const textRef = useRef(text);
  const storedRef = useRef(storedName);
  const saveRef = useRef(save);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  storedRef.current = storedName;
  saveRef.current = save;

  const editingRef = useRef(editing);
  editingRef.current = editing;
  // A newly read name replaces the text unless the user is typing; ending the edit keeps
  // the typed text, whose save may still be due.
  useEffect(() => {
    if (!editingRef.current && storedName !== undefined) {
      setText(storedName);
      textRef.current = storedName;
    }
  }, [storedName]);

  const saver = useMemo(
    () =>
      createDebouncedSave(() => {
        const name = textRef.current;
        if (!shouldSaveName(storedRef.current, name)) return;
        clearTimeout(idleTimer.current);
        setStatus(SaveStatus.SAVING);
        void saveRef.current(name).then((error) => {
          if (error !== null) {
            setStatus(SaveStatus.ERROR);
            return;
          }
          setStatus(SaveStatus.SUCCESS);
          idleTimer.current = setTimeout(() => setStatus(SaveStatus.IDLE), 2000);
        });
      }),
    [],
  );
  useEffect(() => () => {
    saver.cancel();
    clearTimeout(idleTimer.current);
  }, [saver]);

  if (!editing) {
    return (
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            onClick={() => setEditing(true)}
            className="max-w-full truncate text-left text-base font-semibold text-gray-50"
          >
            {text}
          </button>
        </TooltipTrigger>
        <TooltipContent>Click to edit</TooltipContent>
      </Tooltip>
    );
  }

  const shown = STATUS_TEXT[status];
  return (
    <span className="flex min-w-0 items-center gap-2">
      <input
        aria-label="Plugin name"
        value={text}
        ref={(el) => {
          if (el && document.activeElement !== el) {
            el.focus();
            el.select();
          }
        }}
        onChange={(e) => {
          setText(e.target.value);
          textRef.current = e.target.value;
          saver.schedule();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") setEditing(false);
          if (e.key === "Escape") {
            e.preventDefault();
            saver.cancel();
            const stored = storedRef.current ?? "";
            setText(stored);
            textRef.current = stored;
            setEditing(false);
          }
        }}
        onBlur={() => setEditing(false)}
        className="min-w-0 flex-1 rounded-md border border-gray-700 bg-gray-900 px-2 py-0.5 text-base font-semibold text-gray-50 outline-none focus:border-blue-500"
      />
      {shown && <span className={cn("shrink-0 text-xs", shown.className)}>{shown.text}</span>}
    </span>
  );
}

import { useAtomValue } from "jotai";
import { cn } from "@/lib/cn";
import { SaveStatus, saveStatusAtom } from "@/state/save-status";

const LOOK: Record<SaveStatus, { className: string; title: string }> = {
  [SaveStatus.IDLE]: { className: "bg-neutral-600", title: "Idle" },
  [SaveStatus.SAVING]: { className: "bg-blue-500", title: "Unsaved changes" },
  [SaveStatus.SUCCESS]: { className: "bg-green-500/75", title: "Saved changes" },
  [SaveStatus.ERROR]: { className: "bg-red-500", title: "Error" },
};

/** The window's save status as an 8-pixel dot in its parent's top right corner. */
export function SaveStatusDot({ className }: { className?: string }) {
  const status = useAtomValue(saveStatusAtom);
  const look = LOOK[status];
  return (
    <div
      role="status"
      title={look.title}
      aria-label={look.title}
      data-status={SaveStatus[status]}
      className={cn(
        "absolute top-2 right-2 size-2 rounded-full opacity-50 transition-colors duration-500",
        look.className,
        className,
      )}
    />
  );
}

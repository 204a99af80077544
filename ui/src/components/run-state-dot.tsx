import { cn } from "@/lib/cn";

// The dot colours of a run state; other states have none.
const DOT_COLOURS: Readonly<Record<string, string>> = {
  failed: "rgb(239 68 68)",
  processed: "rgb(34 197 94)",
  running: "rgb(59 130 246)",
  cancelled: "rgb(234 179 8)",
};

export function runStateColour(state: string): string | undefined {
  return Object.hasOwn(DOT_COLOURS, state) ? DOT_COLOURS[state] : undefined;
}

/** A small dot in the run state's colour; grey for the other states. */
export function RunStateDot({ state, className }: { state: string; className?: string }) {
  return (
    <span
      aria-hidden
      className={cn("inline-block size-2 shrink-0 rounded-full", className)}
      style={{ background: runStateColour(state) ?? "rgb(129 129 129)" }}
    />
  );
}

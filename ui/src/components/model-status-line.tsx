import type { PullProgress } from "@/ollama/client";
import type { Presence } from "@/state/model-checks";

interface ModelStatusLineProps {
  present: Presence;
  pulling: boolean;
  progress: PullProgress | null;
}

/** Under a local model's field: whether the model is there, and a failed pull's error. */
export function ModelStatusLine({ present, pulling, progress }: ModelStatusLineProps) {
  const text =
    present === true ? "Installed" : present === false ? (pulling ? "Installing..." : "Not installed") : "Checking...";
  return (
    <>
      <p className="text-xs text-gray-400">{text}</p>
      {pulling && progress?.error ? (
        <p className="lirn-selectable text-xs break-words text-red-400">Error: {progress.error}</p>
      ) : null}
    </>
  );
}

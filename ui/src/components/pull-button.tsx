import { SmoothButton } from "@/components/smooth-button";
import { cn } from "@/lib/cn";
import { pullPercent, type PullProgress } from "@/ollama/client";

export function pullButtonLabel(pulling: boolean, progress: PullProgress | null): string {
  if (!pulling) return "Pull";
  if (progress?.total !== undefined && progress.completed !== undefined) return `${pullPercent(progress)}%`;
  if (progress?.status === "verifying") return "Verifying";
  if (progress?.status === "writing") return "Writing";
  return "Pulling";
}

interface PullButtonProps {
  pulling: boolean;
  progress: PullProgress | null;
  onPull: () => void;
  className?: string;
}

export function PullButton({ pulling, progress, onPull, className }: PullButtonProps) {
  return (
    <SmoothButton
      className={cn("h-7 min-w-16 shrink-0 text-xs text-gray-50 tabular-nums", className)}
      disabled={pulling}
      onClick={onPull}
    >
      {pullButtonLabel(pulling, progress)}
    </SmoothButton>
  );
}

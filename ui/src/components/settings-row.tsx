import { useId, type ReactNode } from "react";
import { cn } from "@/lib/cn";

interface SettingsRowProps {
  label?: string;
  className?: string;
  /** Receives the id that the label names, for the row's field. */
  children: ReactNode | ((id: string) => ReactNode);
}

/** A row of the Settings window: the label right-aligned in a 128-pixel column, then the content. */
export function SettingsRow({ label, className, children }: SettingsRowProps) {
  const id = useId();
  return (
    <div className={cn("grid grid-cols-[128px_minmax(0,1fr)] items-start gap-x-3", className)}>
      <label htmlFor={id} className="pt-1 text-right text-sm font-semibold text-gray-300">
        {label}
      </label>
      <div className="flex min-w-0 flex-col gap-1">{typeof children === "function" ? children(id) : children}</div>
    </div>
  );
}

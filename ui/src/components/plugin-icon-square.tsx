import { PluginIcon } from "./plugin-icon";
import { cn } from "@/lib/cn";

/** The rounded square behind a plugin's icon, coloured with its store colour. */
export function PluginIconSquare({
  icon,
  bg,
  fallbackBg,
  size,
  showPlaceholder = true,
  className,
}: {
  icon?: string;
  bg?: string;
  fallbackBg: string;
  size: number;
  /** Without an icon: the placeholder character, or an empty square. */
  showPlaceholder?: boolean;
  className?: string;
}) {
  return (
    <span
      className={cn("inline-flex shrink-0 overflow-hidden rounded-md text-white", size >= 40 && "rounded-lg", className)}
      style={{ width: size, height: size, background: bg || fallbackBg }}
    >
      {(icon || showPlaceholder) && <PluginIcon icon={icon} />}
    </span>
  );
}

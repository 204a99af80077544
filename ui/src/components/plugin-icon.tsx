import { icons, type LucideIcon } from "lucide-react";
import { symbolFor } from "@/symbols/symbols";
import { cn } from "@/lib/cn";

/** The prefix of icon names that name an icon of the component kit's icon set. */
export const KIT_ICON_PREFIX = "lucide:";

const kitIcons = icons as Record<string, LucideIcon>;

function kitIcon(name: string): LucideIcon | undefined {
  // Own keys only: "lucide:constructor" must not find a prototype member.
  return Object.hasOwn(kitIcons, name) ? kitIcons[name] : undefined;
}

/**
 * A plugin's store icon in the box its parent gives it: a data URL drawn white, a symbol of
 * the symbol table, a kit icon, or the placeholder for any other name.
 */
export function PluginIcon({ icon, className }: { icon?: string | null; className?: string }) {
  const box = cn("flex size-full items-center justify-center", className);
  if (icon?.startsWith("data:")) {
    return (
      <span className={box}>
        <img src={icon} alt="Icon" className="h-[68%] w-[68%] object-contain [filter:brightness(0)_invert(1)]" />
      </span>
    );
  }
  if (icon?.startsWith("sf:")) {
    const glyph = symbolFor(icon.slice(3));
    return <span className={cn(box, "text-[0.875rem] font-bold")}>{glyph}</span>;
  }
  if (icon?.startsWith(KIT_ICON_PREFIX)) {
    const Icon = kitIcon(icon.slice(KIT_ICON_PREFIX.length));
    return <span className={box}>{Icon && <Icon className="h-[66%] w-[66%]" aria-hidden />}</span>;
  }
  return <span className={cn(box, "text-gray-400")}>⧉</span>;
}

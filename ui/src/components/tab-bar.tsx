import { useLayoutEffect, useRef, useState } from "react";
import { Link, useLocation } from "react-router";
import { cn } from "@/lib/cn";
import { dragRegionProps } from "@/lib/drag-region";
import { ROUTE } from "@/routes";
import { symbols } from "@/symbols/symbols";
import { SaveStatusDot } from "./save-status-dot";
import { SettingsButton } from "./settings-button";

const TABS = [
  { to: ROUTE.search, label: symbols.Magnifyingglass, name: "Search", symbol: true },
  { to: ROUTE.home, label: "Home", name: "Home", symbol: false },
  { to: ROUTE.plugins, label: "Plugins", name: "Plugins", symbol: false },
  { to: ROUTE.collections, label: "Collections", name: "Collections", symbol: false },
] as const;

interface IndicatorPlace {
  left: number;
  width: number;
}

function routeOf(pathname: string): string {
  return pathname.replace(/\/+$/, "");
}

/** The four tabs, the pill under the current one, the save dot and the settings button. */
export function TabBar() {
  const location = useLocation();
  const [current, setCurrent] = useState(() => routeOf(location.pathname));
  const links = useRef(new Map<string, HTMLAnchorElement>());
  const [place, setPlace] = useState<IndicatorPlace | null>(null);
  // Shown in place on the first layout; only later changes move it.
  const [animate, setAnimate] = useState(false);

  useLayoutEffect(() => setCurrent(routeOf(location.pathname)), [location.pathname]);

  useLayoutEffect(() => {
    const link = links.current.get(current);
    if (!link) {
      setPlace(null);
      return;
    }
    setPlace({ left: link.offsetLeft, width: link.offsetWidth });
  }, [current]);

  useLayoutEffect(() => {
    if (!place || animate) return;
    const frame = requestAnimationFrame(() => setAnimate(true));
    return () => cancelAnimationFrame(frame);
  }, [place, animate]);

  // The pill stands in the middle, moved right only as far as the window's own buttons (the
  // shell's overlay at the top left) need; the right side keeps the settings area free.
  return (
    <div {...dragRegionProps} className="relative flex w-full shrink-0 py-2">
      <div {...dragRegionProps} aria-hidden className="min-w-[var(--lirn-window-buttons-width)] flex-1" />
      <nav className="relative flex shrink-0 rounded-full bg-gray-950/90 p-1">
        <div
          aria-hidden
          data-testid="tab-indicator"
          className={cn(
            "pointer-events-none absolute top-1 h-6 rounded-full bg-gray-200/30",
            animate && "transition-all duration-300",
            !place && "invisible",
          )}
          style={place ? { left: place.left, width: place.width } : undefined}
        />
        {TABS.map((tab) => (
          <Link
            key={tab.to}
            to={tab.to}
            ref={(el) => {
              if (el) links.current.set(tab.to, el);
              else links.current.delete(tab.to);
            }}
            aria-label={tab.name}
            aria-current={current === tab.to ? "page" : undefined}
            onClick={() => setCurrent(tab.to)}
            className={cn(
              "relative flex h-6 items-center justify-center text-gray-400 select-none hover:text-gray-50",
              tab.symbol ? "lirn-symbol w-6 font-medium" : "px-3 py-2 text-xs font-bold",
              current === tab.to && "text-gray-50",
            )}
          >
            {tab.label}
          </Link>
        ))}
      </nav>
      <div {...dragRegionProps} aria-hidden className="min-w-14 flex-1" />
      <div {...dragRegionProps} className="absolute top-0 right-0 z-10 flex h-full w-14 items-center justify-center">
        <SettingsButton />
      </div>
      <SaveStatusDot />
    </div>
  );
}

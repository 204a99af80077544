import { useLayoutEffect, useRef, type ButtonHTMLAttributes } from "react";
import { getSvgPath } from "figma-squircle";
import { cn } from "@/lib/cn";

export interface SmoothButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  /** The control accent colour as background. */
  accented?: boolean;
  /** The close-button red as background. */
  red?: boolean;
}

/** A button with squircle corners (radius 6, smoothing 0.6). */
export function SmoothButton({ accented, red, className, style, children, ...props }: SmoothButtonProps) {
  const ref = useRef<HTMLButtonElement>(null);

  // The shape follows the button's size as the resize observer reports it: its first report
  // comes after the frame's layout and before that frame is drawn, so the button is never
  // drawn square, and reading the size here would lay the whole page out inside the commit.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const shape = () => {
      const { offsetWidth: width, offsetHeight: height } = el;
      if (!width || !height) return;
      el.style.clipPath = `path("${getSvgPath({ width, height, cornerRadius: 6, cornerSmoothing: 0.6 })}")`;
    };
    if (typeof ResizeObserver === "undefined") {
      shape();
      return;
    }
    const observer = new ResizeObserver(shape);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <button
      type="button"
      {...props}
      ref={ref}
      style={style}
      className={cn(
        "relative bg-gray-600 px-2 font-semibold text-white disabled:opacity-50",
        "after:pointer-events-none after:absolute after:inset-0 after:bg-white/10 after:opacity-0 active:after:opacity-100",
        accented && "bg-accent-control",
        red && "bg-[#ff5f57]",
        className,
      )}
    >
      {children}
    </button>
  );
}

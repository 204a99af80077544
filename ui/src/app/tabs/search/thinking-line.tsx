// "Thinking..." with a highlight sweeping over its letters once a second.
import { useEffect, useRef } from "react";

export function ThinkingLine() {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof el.animate !== "function") return;
    const sweep = el.animate([{ backgroundPosition: "100% 0" }, { backgroundPosition: "-100% 0" }], {
      duration: 1000,
      iterations: Infinity,
      easing: "linear",
    });
    return () => sweep.cancel();
  }, []);
  return (
    <div className="px-1 py-1 text-sm">
      <span
        ref={ref}
        className="bg-clip-text text-transparent"
        style={{
          backgroundImage:
            "linear-gradient(90deg, rgb(129,129,129) 0%, rgb(129,129,129) 35%, rgb(247,247,247) 50%, rgb(129,129,129) 65%, rgb(129,129,129) 100%)",
          backgroundSize: "200% 100%",
          WebkitBackgroundClip: "text",
        }}
      >
        Thinking...
      </span>
    </div>
  );
}

// Text in each size and weight the start-up pages use, laid out once and never seen. The first
// layout that meets a new size or weight resolves the whole font stack for it (the stack's
// first families are absent here), which costs the page that shows it tens of milliseconds;
// the start-up wait is idle time. It comes after the page's own first render, so its layout
// holds up nothing the page starts.
import { useEffect, useState } from "react";

const SIZES = ["text-[10px]", "text-[11px]", "text-xs", "text-sm", "text-base", "text-2xl"];
const WEIGHTS = ["font-normal", "font-medium", "font-semibold", "font-bold"];

export function FontWarmup() {
  const [shown, setShown] = useState(false);
  useEffect(() => setShown(true), []);
  if (!shown) return null;
  return (
    <div aria-hidden className="pointer-events-none invisible absolute top-0 left-0 h-0 w-0 overflow-hidden">
      {SIZES.flatMap((size) =>
        WEIGHTS.map((weight) => (
          <span key={`${size} ${weight}`} className={`${size} ${weight}`}>
            Aa
          </span>
        )),
      )}
      <input tabIndex={-1} readOnly value="Aa" />
      <select tabIndex={-1} defaultValue="a">
        <option value="a">Aa</option>
      </select>
      <button type="button" tabIndex={-1}>
        Aa
      </button>
    </div>
  );
}

import type { ReactNode } from "react";

/** One of the two Home cards, 160 × 96. */
export function HomeCard({ symbol, title, children }: { symbol: string; title: string; children: ReactNode }) {
  return (
    <section className="flex h-24 w-40 flex-col gap-1.5 rounded-xl border border-gray-800 bg-gray-950/50 p-2.5">
      <h2 className="flex items-center gap-1.5 text-xs font-semibold text-gray-100">
        <span aria-hidden>{symbol}</span>
        {title}
      </h2>
      {children}
    </section>
  );
}

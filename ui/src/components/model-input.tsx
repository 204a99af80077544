import type { InputHTMLAttributes, SelectHTMLAttributes } from "react";
import { ChevronsUpDown } from "lucide-react";
import { cn } from "@/lib/cn";

const field =
  "h-7 w-full min-w-0 rounded-md border border-gray-700 bg-gray-900/80 px-2 text-sm text-gray-100 " +
  "outline-none placeholder:text-gray-500 focus-visible:border-blue-500";

/** A text field of the model settings. */
export function ModelInput({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" spellCheck={false} autoComplete="off" className={cn(field, className)} {...props} />;
}

/** A choice drawn like the text fields; the native control would ignore the dark colours. */
export function ModelSelect({ className, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className={cn("relative w-full min-w-0", className)}>
      <select className={cn(field, "appearance-none pr-7")} {...props} />
      <ChevronsUpDown aria-hidden className="pointer-events-none absolute top-1.5 right-2 size-4 text-gray-400" />
    </div>
  );
}

import { useAtomValue } from "jotai";
import { openPopupWindow } from "@/lib/open-popup-window";
import { cn } from "@/lib/cn";
import { ROUTE } from "@/routes";
import { MODEL_STATUS_MESSAGES, modelStatusAtom } from "@/state/model-config";
import { symbols } from "@/symbols/symbols";

/** The gear: opens the Settings window; a red dot and a message when the models need care. */
export function SettingsButton({ className }: { className?: string }) {
  const status = useAtomValue(modelStatusAtom);
  const problem = MODEL_STATUS_MESSAGES[status];
  const title = problem ?? "Settings";
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      data-testid="settings-button"
      onClick={() => void openPopupWindow(ROUTE.settings, "Settings")}
      className={cn(
        "lirn-symbol relative flex size-6 items-center justify-center text-base text-gray-300 hover:text-gray-50 active:text-white",
        className,
      )}
    >
      {symbols.Gear}
      {problem && (
        <span data-testid="model-status-dot" className="absolute top-0 right-0 size-1.5 rounded-full bg-red-500" />
      )}
    </button>
  );
}

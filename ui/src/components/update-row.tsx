import { BreakableText } from "@/components/breakable-text";
import { SettingsRow } from "@/components/settings-row";
import { SmoothButton } from "@/components/smooth-button";

interface UpdateRowProps {
  version: string | null;
  error: string | null;
  checking: boolean;
  installing: boolean;
  lastChecked: Date | null;
  onInstall: () => void;
  onRetry: () => void;
}

export function UpdateRow(props: UpdateRowProps) {
  let content;
  if (props.version !== null) {
    content = (
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm text-gray-100">Update {props.version} available</span>
        <SmoothButton accented className="h-7 text-xs text-white" disabled={props.installing} onClick={props.onInstall}>
          Update
        </SmoothButton>
      </div>
    );
  } else if (props.error !== null) {
    content = (
      <div className="flex flex-col items-start gap-1">
        <span className="lirn-selectable max-w-full text-sm [overflow-wrap:anywhere] text-red-400">
          <BreakableText text={props.error} spans />
        </span>
        <SmoothButton className="h-7 text-xs text-gray-50" disabled={props.checking} onClick={props.onRetry}>
          Try Again
        </SmoothButton>
      </div>
    );
  } else {
    content = (
      <>
        <span className="pt-1 text-sm text-gray-100">The latest app version is installed</span>
        <span className="text-xs text-gray-400">
          {props.lastChecked
            ? `Last checked: ${props.lastChecked.toLocaleString()}`
            : props.checking
              ? "Checking for updates..."
              : null}
        </span>
      </>
    );
  }
  return <SettingsRow label="Updates">{content}</SettingsRow>;
}

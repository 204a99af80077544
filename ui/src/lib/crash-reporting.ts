// The web view's crash-reporting client: reports and breadcrumbs go to the native side
// through the crash-report bridge, which sends them on. After one failed forward the window
// stops forwarding (and drops what follows) for the rest of its life. What fails before this
// client has started, the shell's own document-start script reports.
import type { Breadcrumb, BrowserOptions } from "@sentry/browser";
import { endpoints } from "@/config/endpoints";
import { forwardBreadcrumb, forwardEnvelope } from "@/shell/crash";

export const CRASH_RELEASE = "lirn@0.1.0";

let forwarding = true;
let started = false;

function stopForwarding(e: unknown) {
  if (!forwarding) return;
  forwarding = false;
  console.warn("Crash-report forwarding is off for this window:", e);
}

/** Breadcrumbs of requests to the IPC bridge itself stay out of the reports. */
export function isBridgeRequest(crumb: Breadcrumb): boolean {
  if (crumb.category !== "fetch" && crumb.category !== "xhr") return false;
  const url = String(crumb.data?.url ?? "");
  return url.startsWith("ipc:") || url.includes("/__lirn/ipc");
}

/** Hands a breadcrumb to the native side; none is kept in the web view. */
export function forwardCrumb(crumb: Breadcrumb): null {
  if (forwarding && !isBridgeRequest(crumb)) {
    forwardBreadcrumb({ ...crumb } as Record<string, unknown>).catch(stopForwarding);
  }
  return null;
}

/** Hands an envelope to the native side. */
export async function forwardReport(body: string | Uint8Array): Promise<{ statusCode: number }> {
  if (!forwarding) return { statusCode: 200 };
  try {
    await forwardEnvelope(typeof body === "string" ? body : new TextDecoder().decode(body));
    return { statusCode: 200 };
  } catch (e) {
    stopForwarding(e);
    return { statusCode: 200 };
  }
}

/** The client's options: the DSN setting and the bridge as transport and breadcrumb sink. */
export async function crashReportingOptions(dsn: string): Promise<BrowserOptions> {
  const { createTransport } = await import("@sentry/browser");
  return {
    dsn,
    release: CRASH_RELEASE,
    transport: (options) => createTransport(options, (request) => forwardReport(request.body)),
    beforeBreadcrumb: (crumb) => forwardCrumb(crumb),
  };
}

/** The shell's document-start script, which reports until this client has started. */
interface EarlyCrashReporting {
  /** Stops the script; false when one of its forwards has failed. */
  handOff(): boolean;
}

function takeOverFromEarlyScript(): void {
  const early = (window as { __lirnEarlyCrash?: EarlyCrashReporting }).__lirnEarlyCrash;
  if (early && !early.handOff()) stopForwarding("an earlier forward of this window failed");
}

/** Starts the client once per window; without a DSN setting reporting stays off. */
export function startCrashReporting(dsn: string = endpoints().crashDsn): void {
  if (started || !dsn) return;
  started = true;
  // Loaded after the first render so that it never delays a page; until the client runs,
  // the shell's script reports.
  void Promise.all([import("@sentry/browser"), crashReportingOptions(dsn)]).then(
    ([sentry, options]) => {
      sentry.init(options);
      takeOverFromEarlyScript();
    },
    (e) => console.warn("Crash reporting could not start:", e),
  );
}

/** Tests only: a fresh window. */
export function resetCrashReportingForTests(): void {
  forwarding = true;
  started = false;
}

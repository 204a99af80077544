// Update check, download and install against the configured manifest.
import { currentLabel, listen, serviceCall } from "./ipc";

export interface Update {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

export type DownloadEvent =
  | { event: "started"; contentLength: number | null }
  | { event: "progress"; chunkLength: number }
  | { event: "finished" };

/** The newer release, or null when the installed version is current. */
export function checkForUpdate(): Promise<Update | null> {
  return serviceCall<Update | null>("updater", "check");
}

/** Downloads, verifies and installs the update that the last check found. */
export async function downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
  const stop = listen<DownloadEvent>("updater:progress", onEvent, currentLabel());
  try {
    await serviceCall("updater", "download_and_install");
  } finally {
    stop();
  }
}

// The General tab's application update: a check when the tab opens and on "Try Again", and the
// download, install and restart.
import { useState } from "react";
import { useMount } from "@/hooks/use-mount";
import { notify } from "@/lib/notify";
import { relaunch } from "@/shell/process";
import { checkForUpdate, downloadAndInstall, type DownloadEvent, type Update } from "@/shell/updater";

function errorText(e: unknown): string {
  return (e instanceof Error ? e.message : "") || "Unknown error";
}

function logDownload(e: DownloadEvent, downloaded: { bytes: number }) {
  if (e.event === "started") {
    console.info(`Started downloading ${e.contentLength ?? 0} bytes`);
  } else if (e.event === "progress") {
    downloaded.bytes += e.chunkLength;
    console.info(`Downloaded ${downloaded.bytes} bytes`);
  } else {
    console.info("Download finished");
  }
}

export function useUpdateCheck() {
  const [update, setUpdate] = useState<Update | null>(null);
  const [checking, setChecking] = useState(false);
  const [lastChecked, setLastChecked] = useState<Date | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const check = async () => {
    setChecking(true);
    setError(null);
    try {
      const found = await checkForUpdate();
      setUpdate(found);
      setLastChecked(new Date());
      if (found) void notify("Update available", `Version ${found.version} is ready to install`);
    } catch (e) {
      console.error("Failed to check for updates:", e);
      setError(errorText(e));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    if (!update) return;
    setInstalling(true);
    void notify("Installing update", "Please wait while the update is downloaded and installed...");
    try {
      const downloaded = { bytes: 0 };
      await downloadAndInstall((e) => logDownload(e, downloaded));
      await notify("Update installed", "Restarting application...");
      await relaunch();
    } catch (e) {
      console.error("Failed to install update:", e);
      void notify("Failed to install update", errorText(e));
      setInstalling(false);
    }
  };

  useMount(() => void check());

  return { update, checking, lastChecked, installing, error, check, install };
}

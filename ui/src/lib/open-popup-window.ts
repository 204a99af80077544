// Opens a route in a popup window of its own, or brings the open one forward.
import {
  closeWindow,
  createWebviewWindow,
  currentWindowLabel,
  onWindowEvent,
  setEffects,
  setFocus,
  showWebview,
  webviewExists,
} from "@/shell/windows";
import { retry } from "./retry";

/** The window label of a route URL: only ASCII letters, digits, "-", "/", ":" and "_" stay. */
export function popupLabel(url: string): string {
  return url.replace(/[^A-Za-z0-9\-/:_]/g, "");
}

export interface PopupOptions {
  /** Native file drops reach the popup's page (the run popup takes its file inputs so). */
  dragDropEnabled?: boolean;
}

export async function openPopupWindow(
  url: string,
  title: string,
  width = 400,
  height = 500,
  { dragDropEnabled = false }: PopupOptions = {},
): Promise<void> {
  const label = popupLabel(url);
  try {
    if (await webviewExists(label)) {
      await setFocus(label);
      return;
    }
  } catch (e) {
    console.error(`Popup window ${label} could not be looked up:`, e);
    return;
  }

  const opener = currentWindowLabel();
  const stops: Array<() => void> = [];
  const stopAll = () => stops.splice(0).forEach((stop) => stop());
  stops.push(
    onWindowEvent(label, "created", () => {
      setEffects({ effects: ["headerView"], radius: 12 }, label).catch((e) =>
        console.error(`Window effect of ${label} could not be set:`, e),
      );
    }),
    onWindowEvent(label, "create-failed", (payload) => {
      console.error(`Popup window ${label} could not be created:`, payload.error ?? payload);
      stopAll();
    }),
    onWindowEvent(label, "close-requested", () => {
      closeWindow(label).catch((e) => console.error(`Popup window ${label} could not be closed:`, e));
      showWebview(opener).catch((e) => console.error(`Window ${opener} could not be shown:`, e));
    }),
    onWindowEvent(label, "destroyed", () => stopAll()),
  );

  const created = createWebviewWindow(label, {
    url,
    title,
    width,
    height,
    focus: true,
    maximizable: false,
    resizable: false,
    titleBarStyle: "overlay",
    transparent: true,
    closable: true,
    ...(dragDropEnabled ? { dragDropEnabled } : {}),
  });
  // At once, without waiting for the window.
  void retry(() => setEffects({ effects: ["headerView"] }, label), 3).catch((e) =>
    console.error(`Window effect of ${label} could not be set:`, e),
  );
  try {
    await created;
  } catch (e) {
    console.error(`Popup window ${label} could not be created:`, e);
    stopAll();
  }
}


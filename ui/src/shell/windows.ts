// Windows and web views. Every window holds one web view under the same label.
import { currentLabel, listen, serviceCall, type Unlisten } from "./ipc";

export interface WebviewWindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  focus: boolean;
  maximizable: boolean;
  resizable: boolean;
  titleBarStyle: "overlay" | "visible";
  transparent: boolean;
  closable: boolean;
  /** Native file drops reach the page (the main window has them on). */
  dragDropEnabled?: boolean;
}

/** Window materials; `radius` rounds the corners where a compositor runs. */
export interface WindowEffects {
  effects: Array<"hudWindow" | "headerView">;
  radius?: number;
}

export type WindowEventName = "created" | "create-failed" | "close-requested" | "destroyed";

/** Asks the shell for a window; the outcome arrives as "created" or "create-failed". */
export function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  return serviceCall("webview", "create_webview_window", { label, options });
}

/** The attribute that makes an element a drag region of its window: pressing the primary
 * button on the element itself (not on its children) and dragging moves the window. */
export const DRAG_REGION_ATTRIBUTE = "data-lirn-drag-region";

/** The labels of the open web views. */
export function webviewLabels(): Promise<string[]> {
  return serviceCall<string[]>("webview", "get_all_webviews");
}

/** Whether a web view with this label exists. */
export async function webviewExists(label: string): Promise<boolean> {
  return (await webviewLabels()).includes(label);
}

export function setFocus(label: string = currentLabel()): Promise<void> {
  return serviceCall("window", "set_focus", { label });
}

export function setEffects(effects: WindowEffects, label: string = currentLabel()): Promise<void> {
  return serviceCall("window", "set_effects", { label, ...effects });
}

export function closeWindow(label: string = currentLabel()): Promise<void> {
  return serviceCall("window", "close", { label });
}

export function destroyWindow(label: string = currentLabel()): Promise<void> {
  return serviceCall("window", "destroy", { label });
}

export function showWebview(label: string = currentLabel()): Promise<void> {
  return serviceCall("webview", "webview_show", { label });
}

export function startDragging(label: string = currentLabel()): Promise<void> {
  return serviceCall("window", "start_dragging", { label });
}

export function currentWindowLabel(): string {
  return currentLabel();
}

/**
 * Window events of `label`. While any page listens to "close-requested" of a window, the
 * shell leaves closing it to the listener; without one the window closes. Listen before
 * creating a window so that no event is missed.
 */
export function onWindowEvent(
  label: string,
  event: WindowEventName,
  handler: (payload: { label: string; error?: string }) => void,
): Unlisten {
  return listen(`window:${event}`, handler, label);
}

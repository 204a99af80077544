// Native dialogs, modal to the calling window.
import { serviceCall } from "./ipc";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

/** The chosen absolute paths, or null when the user cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string[] | null> {
  return serviceCall<string[] | null>("dialog", "open", { ...options });
}

export function message(text: string, options: { title?: string; kind?: MessageKind } = {}): Promise<void> {
  return serviceCall("dialog", "message", { text, ...options });
}

/** True for yes, false for no (closing the box answers no). */
export function confirm(text: string, options: { title?: string; kind?: MessageKind } = {}): Promise<boolean> {
  return serviceCall<boolean>("dialog", "confirm", { text, ...options });
}

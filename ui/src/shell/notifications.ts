// Desktop notifications; permission is always granted on this platform.
import { serviceCall } from "./ipc";

export type Permission = "granted" | "denied" | "default";

export function isPermissionGranted(): Promise<boolean> {
  return serviceCall<boolean>("notification", "is_permission_granted");
}

export function requestPermission(): Promise<Permission> {
  return serviceCall<Permission>("notification", "request_permission");
}

/** Fails with a clear text when no notification service runs. */
export function sendNotification(title: string, body: string): Promise<void> {
  return serviceCall("notification", "notify", { title, body });
}

// A notice as a system notification and as a toast. Never fails.
import { toast } from "sonner";
import { isPermissionGranted, requestPermission, sendNotification } from "@/shell/notifications";

export async function notify(title: string, body: string): Promise<void> {
  try {
    if (!(await isPermissionGranted()) && (await requestPermission()) !== "granted") return;
  } catch (e) {
    console.error("Notification permission could not be read:", e);
    return;
  }
  try {
    await sendNotification(title, body);
  } catch (e) {
    // Without a notification service the toast still tells the user.
    console.error("Notification could not be sent:", e);
  }
  toast(title);
}

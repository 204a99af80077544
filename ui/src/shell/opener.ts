// Opens mailto:, tel:, http:// and https:// addresses in the desktop's default handler.
import { serviceCall } from "./ipc";

export function openUrl(url: string): Promise<void> {
  return serviceCall("opener", "open_url", { url });
}

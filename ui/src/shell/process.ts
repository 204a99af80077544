// Exit and restart of the whole application.
import { serviceCall } from "./ipc";

export function exitApp(code = 0): Promise<void> {
  return serviceCall("process", "exit", { code });
}

export function relaunch(): Promise<void> {
  return serviceCall("process", "restart");
}

// A page's log lines in the native log, with their level.
import { serviceCall } from "./ipc";

export type LogLevel = "error" | "warn" | "info" | "debug";

export function logLine(level: LogLevel, text: string): Promise<void> {
  return serviceCall("log", "log", { level, message: text });
}

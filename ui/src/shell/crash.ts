// The crash-report bridge: the pages' crash-reporting client forwards through it.
import { serviceCall } from "./ipc";

export function forwardEnvelope(envelope: string): Promise<void> {
  return serviceCall("crash", "envelope", { envelope });
}

export function forwardBreadcrumb(breadcrumb: Record<string, unknown>): Promise<void> {
  return serviceCall("crash", "breadcrumb", { breadcrumb });
}

// Where the hosted model APIs are reached: the endpoint settings of the window (the
// providers' own addresses unless the application runs with others), or what a test sets.
import { endpoints } from "@/config/endpoints";
import type { HostedEndpoints } from "./llm";

let override: HostedEndpoints = {};

export function hostedEndpoints(): HostedEndpoints {
  const { openaiBaseUrl, anthropicBaseUrl } = endpoints();
  return { openaiBaseUrl, anthropicBaseUrl, ...override };
}

/** Tests only: addresses that win over the window's settings ({} drops them). */
export function setHostedEndpoints(endpoints: HostedEndpoints): void {
  override = endpoints;
}

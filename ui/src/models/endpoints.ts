// Where the hosted model APIs are reached: the providers' own addresses unless a test run
// points them at local stand-ins.
import type { HostedEndpoints } from "./llm";

let current: HostedEndpoints = {};

export function hostedEndpoints(): HostedEndpoints {
  return current;
}

export function setHostedEndpoints(endpoints: HostedEndpoints): void {
  current = endpoints;
}

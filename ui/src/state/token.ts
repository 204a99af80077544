// The window's gateway token and the client derived from it. Each window has its own store,
// so these never cross windows.
import { atom } from "jotai";
import { createGatewayClient, GATEWAY_URL, type GatewayClient } from "@/gateway/client";

/** Empty until the window's first `on_window_open` answers. */
export const tokenAtom = atom("");

/** The gateway's address: fixed in the application; tests point a store at their own gateway. */
export const gatewayUrlAtom = atom(GATEWAY_URL);

/** Replaced whenever the token changes. */
export const postgrestClientAtom = atom<GatewayClient>((get) =>
  createGatewayClient(get(tokenAtom), get(gatewayUrlAtom)),
);

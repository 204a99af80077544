// The sources of the message a citation chip stands in.
import { createContext, useContext, type ReactNode } from "react";

const MessageSourcesContext = createContext<readonly string[]>([]);

export function MessageProvider({ sources, children }: { sources: readonly string[]; children: ReactNode }) {
  return <MessageSourcesContext.Provider value={sources}>{children}</MessageSourcesContext.Provider>;
}

export function useMessageSources(): readonly string[] {
  return useContext(MessageSourcesContext);
}

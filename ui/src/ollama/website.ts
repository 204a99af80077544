// Where the onboarding page sends users who have no Ollama yet; the build may pass another
// address as VITE_LIRN_OLLAMA_WEBSITE, like the other endpoint settings.
const configured = (import.meta.env as Record<string, string | undefined>).VITE_LIRN_OLLAMA_WEBSITE;

export const OLLAMA_WEBSITE = configured ? configured : "https://ollama.com";

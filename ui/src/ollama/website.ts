// Where the onboarding page sends users who have no Ollama yet: an endpoint setting.
export { OLLAMA_WEBSITE } from "@/config/endpoints";

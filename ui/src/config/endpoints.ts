// Endpoint settings the pages need. The shell hands every page of the application the values
// it runs with (its compiled ones as the environment overrides them) as window.lirn.endpoints;
// outside the shell (tests, a browser preview) the values compiled into the front end hold.

/** The settings as the shell names them. */
export interface Endpoints {
  /** Crash-report DSN; empty turns reporting off. */
  crashDsn: string;
  /** The account under which the maker publishes its own store plugins. */
  officialAuthor: string;
  /** The plugin documentation page that "Plugin Docs" opens. */
  pluginDocsUrl: string;
  /** The web address of the Twitter service, for post links. */
  twitterUrl: string;
  /** Where the onboarding page sends users who have no Ollama yet. */
  ollamaWebsite: string;
  /** The hosted model APIs. */
  openaiBaseUrl: string;
  anthropicBaseUrl: string;
}

// What the native build passes in (its own settings); missing members keep the defaults.
declare const __LIRN_ENDPOINTS__: Partial<Endpoints> | undefined;

const DEFAULTS: Endpoints = {
  crashDsn: "",
  officialAuthor: "lirn-dev",
  pluginDocsUrl: "https://lirn.dev/docs/plugins",
  twitterUrl: "https://twitter.com",
  ollamaWebsite: "https://ollama.com",
  openaiBaseUrl: "https://api.openai.com/v1",
  anthropicBaseUrl: "https://api.anthropic.com/v1",
};

/** Member by member: a string in `given` wins, even an empty one (an empty DSN means off). */
function merged(base: Endpoints, given: unknown): Endpoints {
  const out = { ...base };
  if (given === null || typeof given !== "object") return out;
  for (const key of Object.keys(base) as (keyof Endpoints)[]) {
    const value = (given as Record<string, unknown>)[key];
    if (typeof value === "string") out[key] = value;
  }
  return out;
}

export const COMPILED_ENDPOINTS: Readonly<Endpoints> = Object.freeze(
  merged(DEFAULTS, typeof __LIRN_ENDPOINTS__ === "undefined" ? undefined : __LIRN_ENDPOINTS__),
);

/** The settings of this window: the shell's values, else the compiled ones. */
export function endpoints(): Readonly<Endpoints> {
  const given = typeof window === "undefined" ? undefined : window.lirn?.endpoints;
  return given === undefined ? COMPILED_ENDPOINTS : Object.freeze(merged(COMPILED_ENDPOINTS, given));
}

// The shell injects window.lirn before any module runs, so these hold the window's values.
export const OFFICIAL_AUTHOR = endpoints().officialAuthor;
export const PLUGIN_DOCS_URL = endpoints().pluginDocsUrl;
export const TWITTER_URL = endpoints().twitterUrl;
export const OLLAMA_WEBSITE = endpoints().ollamaWebsite;

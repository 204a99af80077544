// Endpoint settings the pages need, fixed when the front end is built. The native side has
// the same settings in its own configuration; the build passes them in as VITE_LIRN_* values.

const env = import.meta.env as Record<string, string | undefined>;

function setting(value: string | undefined, fallback: string): string {
  return value !== undefined && value !== "" ? value : fallback;
}

/** The account under which the maker publishes its own store plugins. */
export const OFFICIAL_AUTHOR = setting(env.VITE_LIRN_OFFICIAL_AUTHOR, "lirn-dev");

/** The plugin documentation page that "Plugin Docs" opens. */
export const PLUGIN_DOCS_URL = setting(env.VITE_LIRN_PLUGIN_DOCS_URL, "https://lirn.dev/docs/plugins");

/** The web address of the Twitter service, for post links. */
export const TWITTER_URL = setting(env.VITE_LIRN_TWITTER_URL, "https://twitter.com");

// Every route of the front end, in one list: the pages name them by these constants, and the
// router and the build read the table below (each route's static page and the source modules,
// layout and page under src/app, that it loads). Popups that show one row take its id in the
// query: "?cid=", "?iid=", "?pid=".
export const ROUTE = {
  root: "/",
  start: "/start",
  startModels: "/start/models",
  home: "/tabs/home",
  search: "/tabs/search",
  collections: "/tabs/collections",
  plugins: "/tabs/plugins",
  settings: "/popups/settings",
  pluginsAdd: "/popups/plugins/add",
  pluginDetails: "/popups/plugins/pid",
  pluginRun: "/popups/plugins/run/pid",
  collectionItems: "/popups/collections/cid",
  collectionsAdd: "/popups/collections/add",
  item: "/popups/item/iid",
  notFound: "*",
} as const;

export type RoutePath = (typeof ROUTE)[keyof typeof ROUTE];

export interface RouteEntry {
  /** The route's path; "*" for the not-found page. */
  path: RoutePath;
  /** The HTML file that the build writes for it, relative to the output folder. */
  html: string;
  /** The layout folder under src/app, when the route has one beside the root layout. */
  layout?: "start" | "tabs" | "popups";
  /** The page module, relative to src/app. */
  page: string;
}

const LAYOUTS = ["start", "tabs", "popups"] as const;

// A route's files follow from its path: "/tabs/home" is tabs/home.html, drawn by
// tabs/home/page.tsx inside tabs/layout.tsx.
function entry(path: RoutePath): RouteEntry {
  if (path === "*") return { path, html: "404.html", page: "not-found.tsx" };
  if (path === "/") return { path, html: "index.html", page: "page.tsx" };
  const rel = path.slice(1);
  const layout = LAYOUTS.find((l) => rel === l || rel.startsWith(`${l}/`));
  return { path, html: `${rel}.html`, ...(layout ? { layout } : {}), page: `${rel}/page.tsx` };
}

export const ROUTES: readonly RouteEntry[] = Object.values(ROUTE).map(entry);

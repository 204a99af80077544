// Every route of the front end: its static page in the build output, and the source modules
// (layout and page under src/app) that the page loads. The router and the build read this.
export interface RouteEntry {
  /** The route's path; "*" for the not-found page. */
  path: string;
  /** The HTML file that the build writes for it, relative to the output folder. */
  html: string;
  /** The layout folder under src/app, when the route has one beside the root layout. */
  layout?: "start" | "tabs" | "popups";
  /** The page module, relative to src/app. */
  page: string;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: "/", html: "index.html", page: "page.tsx" },
  { path: "/start", html: "start.html", layout: "start", page: "start/page.tsx" },
  { path: "/start/models", html: "start/models.html", layout: "start", page: "start/models/page.tsx" },
  { path: "/tabs/home", html: "tabs/home.html", layout: "tabs", page: "tabs/home/page.tsx" },
  { path: "/tabs/search", html: "tabs/search.html", layout: "tabs", page: "tabs/search/page.tsx" },
  { path: "/tabs/collections", html: "tabs/collections.html", layout: "tabs", page: "tabs/collections/page.tsx" },
  { path: "/tabs/plugins", html: "tabs/plugins.html", layout: "tabs", page: "tabs/plugins/page.tsx" },
  { path: "/popups/settings", html: "popups/settings.html", layout: "popups", page: "popups/settings/page.tsx" },
  { path: "/popups/plugins/add", html: "popups/plugins/add.html", layout: "popups", page: "popups/plugins/add/page.tsx" },
  { path: "/popups/plugins/pid", html: "popups/plugins/pid.html", layout: "popups", page: "popups/plugins/pid/page.tsx" },
  {
    path: "/popups/plugins/run/pid",
    html: "popups/plugins/run/pid.html",
    layout: "popups",
    page: "popups/plugins/run/pid/page.tsx",
  },
  {
    path: "/popups/collections/cid",
    html: "popups/collections/cid.html",
    layout: "popups",
    page: "popups/collections/cid/page.tsx",
  },
  {
    path: "/popups/collections/add",
    html: "popups/collections/add.html",
    layout: "popups",
    page: "popups/collections/add/page.tsx",
  },
  { path: "/popups/item/iid", html: "popups/item/iid.html", layout: "popups", page: "popups/item/iid/page.tsx" },
  { path: "*", html: "404.html", page: "not-found.tsx" },
];

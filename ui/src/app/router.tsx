// The route tree: the root layout wraps everything; each page and each group layout is a
// chunk of its own, loaded when its route is first shown. Moving between routes stays in the
// document, so the tab bar keeps its state.
import type { ComponentType } from "react";
import { createBrowserRouter, type RouteObject } from "react-router";
import RootLayout from "./layout";
import { ROUTES, type RouteEntry } from "@/routes";

type Module = { default: ComponentType };

const pages = import.meta.glob<Module>(["./**/page.tsx", "./not-found.tsx"]);
const layouts = import.meta.glob<Module>("./*/layout.tsx");

function lazyComponent(load: (() => Promise<Module>) | undefined, what: string) {
  if (!load) throw new Error(`route module ${what} is missing`);
  return async () => ({ Component: (await load()).default });
}

function pageRoute(entry: RouteEntry, base: string): RouteObject {
  const lazy = lazyComponent(pages[`./${entry.page}`], entry.page);
  if (entry.path === "*") return { path: "*", lazy };
  const rest = entry.path.slice(base.length).replace(/^\//, "");
  return rest ? { path: rest, lazy } : { index: true, lazy };
}

export function routeObjects(): RouteObject[] {
  const children: RouteObject[] = [];
  const groups = new Map<string, RouteObject[]>();
  for (const entry of ROUTES) {
    if (!entry.layout) {
      children.push(pageRoute(entry, "/"));
      continue;
    }
    let group = groups.get(entry.layout);
    if (!group) {
      group = [];
      groups.set(entry.layout, group);
      children.push({
        path: entry.layout,
        lazy: lazyComponent(layouts[`./${entry.layout}/layout.tsx`], `${entry.layout}/layout.tsx`),
        children: group,
      });
    }
    group.push(pageRoute(entry, `/${entry.layout}`));
  }
  // The not-found route goes last so that it only catches what nothing else matches.
  children.sort((a, b) => Number(a.path === "*") - Number(b.path === "*"));
  return [{ Component: RootLayout, HydrateFallback: () => null, children }];
}

export function createAppRouter() {
  return createBrowserRouter(routeObjects());
}

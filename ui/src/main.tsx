import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { createAppRouter } from "./app/router";
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/inter/latin-700.css";
import "./theme/globals.css";

// A page file name in the address ("/popups/settings.html") names the same route.
const { pathname, search, hash } = window.location;
const route = pathname.replace(/(?:\/index)?\.html$/, "") || "/";
if (route !== pathname) window.history.replaceState(null, "", route + search + hash);

createRoot(document.getElementById("root")!).render(<RouterProvider router={createAppRouter()} />);

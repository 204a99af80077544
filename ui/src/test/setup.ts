import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  // Node-environment suites have no document, and a window only where they make one.
  if (typeof window !== "undefined") delete window.lirn;
  if (typeof document !== "undefined") delete document.body.dataset.lirnPwned;
});

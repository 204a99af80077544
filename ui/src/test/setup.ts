import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  // Node-environment suites have no window.
  if (typeof window === "undefined") return;
  delete window.lirn;
  delete document.body.dataset.lirnPwned;
});

// The pages, loaded by main.tsx beside the first workspace read.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { isDesktopShell } from "./lib/ipc";
import { installPreviewTestHooks } from "./lib/preview/previewBackend";
import "./styles.css";

if (!isDesktopShell()) installPreviewTestHooks();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

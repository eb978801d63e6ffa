// Imported first by main.tsx, so that the workspace read goes out before the pages' bundle is loaded.
import { startWorkspaceRead } from "./lib/startupRead";

startWorkspaceRead(window.location.search);

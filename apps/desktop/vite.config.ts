/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  // The desktop shell serves the build from its own scheme, rooted at "/".
  base: "/",
  server: { port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    // Every asset becomes its own file: inline data URLs would need their own policy entries.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "happy-dom",
    // rendering tests run beside the native suite on a loaded machine
    testTimeout: 30000,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});

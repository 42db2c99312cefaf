import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The launcher serves dist/ from its own scheme under a strict content
// security policy that hashes exactly one script: so one module script, no
// inline preload helper and no split chunks.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The stylesheet's text is read by its own tests; no test draws with it.
    css: { include: [/styles\.css\?raw$/] },
  },
});

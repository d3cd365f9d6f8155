import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

// The page is served from the program's own origin under a strict script policy:
// no inline scripts, so the module-preload polyfill (an inline script) stays off.
export default defineConfig({
  plugins: [vue()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
  },
});

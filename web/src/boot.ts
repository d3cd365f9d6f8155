import { createApp } from "vue";
import "./platform/styles/base.css";
import { internalsOf } from "./framework/core";
import "./framework";
import * as dialogs from "./platform/dialogs/service";
import App from "./workbench/App.vue";
import { mark } from "./workbench/boot";
import { loadEditorFont, type BootReads } from "./workbench/bootReads";
import type { FeatureLoader } from "./workbench/features";
import "./features/editor";
import "./features/projects";
import { showPlaces } from "./features/icons";
import "./features/project";
import "./features/find";
import "./features/structure";
import "./features/terminal/entry";
import "./features/batches/entry";
import "./features/large";
import "./features/compare/entry";
import "./features/git/entry";
import "./features/ssh";
import { notesSource, openWhatsNew } from "./features/about/state";
import { runCommand } from "./platform/commands";
import { loadTable } from "./platform/texts";
import "./features/lsp/entry";
import "./features/analysis/entry";
import "./features/laravel/entry";

// What the first frame does not need loads once the window shows, each feature a chunk of
// its own; a feature that must be there before the first frame joins the imports above.
const lateFeatures: FeatureLoader[] = [
  () => import("./features/lsp"),
  () => import("./features/laravel"),
  () => import("./features/terminal"),
  () => import("./features/batches"),
  () => import("./features/compare"),
  () => import("./features/git"),
  () => import("./features/analysis"),
  () => import("./features/history"),
  () => import("./features/agents"),
  // The remote channels speak English to their peers whatever the page's language; the remote
  // control comes after the agents feature it drives.
  () => Promise.all([loadTable("en"), import("./features/agents")]).then(() => import("./features/agents/remote")),
  () => import("./features/settings"),
  () => import("./features/keybindings"),
  () => import("./features/rename"),
  () => import("./features/snippets"),
  () => import("./features/packages"),
  () => import("./features/sync"),
  () => import("./features/desktop"),
  () => import("./features/about"),
];

declare global {
  interface Window {
    /** The page's dialog, toast and places services, the what's-new dialog with its page source and the command runner for WebDriver scripts; only under automation. */
    __KIV_PLATFORM__?: Record<string, unknown>;
  }
}

if (internalsOf()?.automation) window.__KIV_PLATFORM__ = { ...dialogs, showPlaces, openWhatsNew, notesSource, runCommand };

// This script runs once its styles are in, which declare the editor font's faces.
const font = loadEditorFont();
font.catch(() => {});

/** Mounts the window once the page's text table is in and its interface font settled; the boot awaits `reads`. */
export function start(reads: Omit<BootReads, "font">): void {
  mark("kiv:main");
  createApp(App, { reads: { ...reads, font }, lateFeatures }).mount("#app");
}

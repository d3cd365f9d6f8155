import { createApp, h, nextTick } from "vue";
import { afterEach, describe, expect, it } from "vitest";
import Breadcrumbs from "./Breadcrumbs.vue";
import { breadcrumbSources } from "./breadcrumbSources";
import type { TextTab } from "./types";

const tab = { id: "t1", kind: "text", doc: { path: "/p/a.php", remote: null, loaded: true } } as unknown as TextTab;

let app: ReturnType<typeof createApp> | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
  Object.assign(breadcrumbSources, { symbols: null, problems: null, hasServer: null, reveal: null });
  document.body.innerHTML = "";
});

describe("the breadcrumbs' problem counts", () => {
  // The language servers' client comes after the window shows, often after the crumbs are drawn.
  it("appear when the sources arrive after the crumbs are drawn", async () => {
    const host = document.body.appendChild(document.createElement("div"));
    app = createApp({ render: () => h(Breadcrumbs, { tab, groupId: "g1", cursor: 0, version: 0 }) });
    app.mount(host);
    expect(host.querySelector(".crumbs__problems")).toBeNull();
    breadcrumbSources.hasServer = () => true;
    breadcrumbSources.problems = () => ({ errors: 0, warnings: 0, infos: 0 });
    await nextTick();
    expect(host.querySelector(".crumbs__count--ok")).not.toBeNull();
    breadcrumbSources.problems = () => ({ errors: 2, warnings: 0, infos: 0 });
    await nextTick();
    expect(host.querySelector(".crumbs__count--ok")).toBeNull();
    expect(host.querySelector(".crumbs__problems")?.textContent).toMatch(/2/);
  });
});

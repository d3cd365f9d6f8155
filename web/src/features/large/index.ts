/**
 * The large-file feature: the tab kind of documents too big to load, their view, and the
 * question about the edits a crash left behind.
 */
import { defineAsyncComponent } from "vue";
import { largeRecovery, registerTabKind } from "../../workbench";
import { askRecovery } from "./recovery";

registerTabKind({
  kind: "large",
  view: defineAsyncComponent(() => import("./LargeTabView.vue")),
  mount: "keep",
});

largeRecovery.ask = askRecovery;

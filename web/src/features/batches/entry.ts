/**
 * What of the batches feature the first frame holds: its tool on the stripe. The rest comes
 * after the window shows, or with the panel when it is shown first.
 */
import { ListChecks } from "lucide-vue-next";
import { registerToolPanel, viewAfter } from "../../workbench";

registerToolPanel({
  id: "batches",
  side: "left",
  view: viewAfter(() => import("./index"), () => import("./BatchesPanel.vue")),
  icon: ListChecks,
});

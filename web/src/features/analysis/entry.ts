/**
 * What of the analysis feature the first frame holds: its tool on the stripe. The rest comes
 * after the window shows, or with the panel when it is shown first.
 */
import { ScanSearch } from "lucide-vue-next";
import { registerToolPanel, viewAfter } from "../../workbench";

const feature = () => import("./index");

registerToolPanel({
  id: "analysis",
  side: "bottom",
  view: viewAfter(feature, () => import("./AnalysisPanel.vue")),
  headerExtra: viewAfter(feature, () => import("./AnalysisHead.vue")),
  icon: ScanSearch,
});

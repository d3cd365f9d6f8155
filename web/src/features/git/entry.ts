/**
 * What of the Git feature the first frame holds: its tool on the stripe. The rest (the
 * repositories, the tree's marks, the status item) comes after the window shows, or with the
 * panel when it is shown first.
 */
import { GitBranch } from "lucide-vue-next";
import { registerToolPanel, viewAfter } from "../../workbench";

registerToolPanel({
  id: "git",
  side: "bottom",
  view: viewAfter(() => import("./index"), () => import("./GitPanel.vue")),
  icon: GitBranch,
});

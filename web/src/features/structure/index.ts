/** The structure tool: the outline of the active text tab, or the tables of an SQL dump. */
import { ListTree } from "lucide-vue-next";
import { lazyView, registerToolPanel } from "../../workbench";

registerToolPanel({ id: "structure", side: "left", view: lazyView(() => import("./StructureTool.vue")), icon: ListTree });

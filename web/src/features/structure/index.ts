/** The structure tool: the outline of the active text tab, or the tables of an SQL dump. */
import { ListTree } from "lucide-vue-next";
import { registerToolPanel } from "../../workbench";
import StructureTool from "./StructureTool.vue";

registerToolPanel({ id: "structure", side: "left", view: StructureTool, icon: ListTree });

/**
 * What of the language-server client the first frame holds: the Problems tool on the stripe.
 * The client comes after the window shows, or sooner with the first editor, which waits for
 * its part, or with the panel when it is shown first.
 */
import { CircleAlert } from "lucide-vue-next";
import { registerToolPanel, viewAfter } from "../../workbench";
import { editorPartsFrom } from "../editor";

const feature = () => import("./index");
editorPartsFrom(feature);

registerToolPanel({ id: "problems", side: "bottom", view: viewAfter(feature, () => import("./ProblemsPanel.vue")), icon: CircleAlert });

/** Add-on packages: the store that loads and applies them, the flows on them and the packages dialog. */
import { watch } from "vue";
import { afterBootTasks, modalSurfaces, provideCommand, registerLazyOverlay } from "../../workbench";
import { setAnalyzerPackages } from "../rename";
import { analyzerPackages, packagesDialogOpen, startPackages } from "./store";

export {
  packageStore,
  packageHelpers,
  packagesDialogOpen,
  loadPackages,
  reloadPackages,
  applyPackages,
  checkNode,
  loadCatalog,
  installPackage,
  removePackage,
  setPackageEnabled,
  setKeymapProfile,
  hasUpdate,
  analyzerPackages,
} from "./store";
export { localizedText, versionAtLeast, requirementProblem, fillPlaceholders, mergeOptions } from "./logic";

registerLazyOverlay(() => import("./PackagesDialog.vue"), () => packagesDialogOpen.value);
// Window shortcuts stay away from the editor behind the dialog.
watch(packagesDialogOpen, (open) => (open ? modalSurfaces.add("packages") : modalSurfaces.delete("packages")));
provideCommand("app.packages", { run: () => void (packagesDialogOpen.value = true) });
setAnalyzerPackages(analyzerPackages);
afterBootTasks.push(startPackages);

/**
 * Desktop integration in the interface: the update flow of each window, the tray's side and
 * the file-associations dialog with its one-time offer.
 */
import { isFramework } from "../../framework";
import { internalsOf } from "../../framework/core";
import { modalSurfaces, provideCommand, registerOverlay } from "../../workbench";
import { afterBootTasks, mountStarters, seams, sessionWritesDone } from "../../workbench";
import AssociationsDialog from "./AssociationsDialog.vue";
import { associationsDialogOpen, integrateSystem, offerDefaultAssociations, openAssociationsDialog } from "./associations";
import { exitApplication, hideToTrayOnClose, startTrayLink } from "./tray";
import { keptQuick, startPowerLink } from "./power";
import { everyAwake, pageAsleep, powerInputs, sleepingTimers } from "../../platform/power";
import { answerSaveRequests, checkForUpdates, installUpdateOnClose, scheduleUpdateChecks } from "./updates";
import { watch } from "vue";
import { setSetting } from "../../platform/settings";

registerOverlay(AssociationsDialog);
watch(associationsDialogOpen, (open) => (open ? modalSurfaces.add("associations") : modalSurfaces.delete("associations")));

seams.installPendingUpdate = installUpdateOnClose;
seams.trayTakesClose = hideToTrayOnClose;
mountStarters.push(startTrayLink, startPowerLink, answerSaveRequests);
afterBootTasks.push(scheduleUpdateChecks, offerDefaultAssociations);

provideCommand("help.checkUpdates", { run: () => checkForUpdates(true) });
provideCommand("app.associations", { run: openAssociationsDialog, enabled: isFramework });
provideCommand("app.integrateSystem", { run: integrateSystem, enabled: isFramework });

/** The page's sleep as a test sees it; `every` starts a timer of the page's kind that counts its runs. */
let probeRuns = 0;
function powerProbe(every?: number) {
  if (every) everyAwake(() => probeRuns++, every);
  return { asleep: pageAsleep.value, sleepingTimers: sleepingTimers(), visibility: document.visibilityState, probeRuns, keptQuick: keptQuick.value, inputs: powerInputs() };
}

// Under automation, what end-to-end tests drive.
if (internalsOf()?.automation) {
  (window as unknown as { __KIV_DESKTOP__: unknown }).__KIV_DESKTOP__ = { checkForUpdates, openAssociationsDialog, exit: exitApplication, setSetting, sessionWritesDone, power: powerProbe };
}

export { checkForUpdates, openAssociationsDialog };

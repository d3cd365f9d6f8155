/**
 * Settings sync in the interface: the per-window link to the backend's status, the sync
 * item of the status bar, the command `app.sync` and the sync dialog.
 */
import { defineComponent, h } from "vue";
import { Check, RefreshCw, TriangleAlert } from "lucide-vue-next";
import { translate } from "../../platform/texts";
import { mountStarters } from "../../workbench";
import { provideCommand, registerOverlay, registerStatusItem } from "../../workbench";
import SyncDialog from "./SyncDialog.vue";
import { currentSyncStatus, openSyncDialog, startSyncLink, whenSyncApplied } from "./link";
import { statusBarWhen } from "./logic";

registerOverlay(SyncDialog);
mountStarters.push(startSyncLink);
provideCommand("app.sync", { run: openSyncDialog });

registerStatusItem({
  id: "sync",
  order: 70,
  view: defineComponent({
    setup() {
      return () => {
        const s = currentSyncStatus.value;
        if (s.state === "off") return null;
        const warn = s.state === "locked" || s.state === "error";
        const text =
          s.state === "syncing"
            ? translate("status.sync.syncing")
            : s.state === "locked"
              ? translate("status.sync.locked")
              : s.state === "error"
                ? translate("status.sync.error", { detail: s.error ?? "" })
                : translate("status.sync.ok", { when: statusBarWhen(s.last) });
        const icon = s.state === "syncing" ? RefreshCw : warn ? TriangleAlert : Check;
        return h(
          "button",
          {
            class: ["status__item", "status__sync", { "status__item--warn": warn }],
            "data-sync-status": s.state,
            title: text,
            "aria-label": text,
            onClick: openSyncDialog,
          },
          [h(icon, { size: 13, class: s.state === "syncing" ? "spin" : undefined })],
        );
      };
    },
  }),
});

export { currentSyncStatus, openSyncDialog, startSyncLink, whenSyncApplied };

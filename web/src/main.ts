// The page's first script: its language's text table loads first (everything after shows
// texts) and the interface's font list is settled beside it (before the first layout, unless
// the system takes over 100 ms to answer), then the boot, whose script the page already
// fetches beside this one.
import { settleUiFontWithin } from "./platform/styles/uiFont";
import { loadTable, pageLanguage } from "./platform/texts/load";

Promise.all([loadTable(pageLanguage), settleUiFontWithin(100)])
  .then(() => import("./boot"))
  .catch((e: unknown) => console.error("start-up", e));

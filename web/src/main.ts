// The page's first script: the boot's script loads beside its language's text table and the
// interface's font list (settled before the first layout, unless the system takes over
// 100 ms to answer); the window mounts once all three are in, as everything it shows is text.
import { settleUiFontWithin } from "./platform/styles/uiFont";
import { loadTable, pageLanguage } from "./platform/texts/load";

Promise.all([import("./boot"), loadTable(pageLanguage), settleUiFontWithin(100)])
  .then(([boot]) => boot.start())
  .catch((e: unknown) => console.error("start-up", e));

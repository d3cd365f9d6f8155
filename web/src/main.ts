// The page's first script: the boot's script loads beside its language's text table and the
// interface's font list (settled before the first layout, unless the system takes over
// 100 ms to answer); the window mounts once all three are in, as everything it shows is text.
// The boot's reads start here too, so that they are answered while the boot's script loads
// instead of after it.
import { settleUiFontWithin } from "./platform/styles/uiFont";
import { loadTable, pageLanguage } from "./platform/texts/load";
import { startBootReads } from "./workbench/bootReads";

// The page speaks the interface's language (what spell checking, hyphenation and screen readers follow).
document.documentElement.lang = pageLanguage;
const reads = startBootReads();
Promise.all([import("./boot"), loadTable(pageLanguage), settleUiFontWithin(100)])
  .then(([boot]) => boot.start(reads))
  .catch((e: unknown) => console.error("start-up", e));

// The page's first script: its language's text table loads first (everything after shows
// texts), then the boot, whose script the page already fetches beside this one.
import { loadTable, pageLanguage } from "./platform/texts/load";

loadTable(pageLanguage)
  .then(() => import("./boot"))
  .catch((e: unknown) => console.error("start-up", e));

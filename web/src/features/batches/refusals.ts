/** The texts of placeholders the filler refuses, for the batch dialog and the runner. */
import type { FillResult, PlaceWhy } from "../../base/batch/shellFill";
import { translate } from "../../platform/texts";

/** Why a placeholder cannot stand where it does, at a 1-based line of the batch. */
export function placeText(line: number, name: string, why: PlaceWhy, about: string): string {
  return translate(`term.batch.place.${why}`, { line, name, about });
}

/** The stop reason of command n when its placeholder was refused just before typing. */
export function fillStopText(n: number, line: number, refused: Extract<FillResult, { refused: unknown }>): string {
  const { name, value } = refused;
  switch (refused.refused) {
    case "number":
      return translate("term.batch.fillNumber", { n, name, value });
    case "option":
      return translate("term.batch.fillOption", { n, name, value });
    case "commandSign":
      return translate("term.batch.fillCommandSign", { n, name, value, sign: value.slice(0, 1), about: refused.about });
    case "sendsFile":
      return translate("term.batch.fillSendsFile", { n, name, value, about: refused.about });
    case "control":
      return translate("term.batch.fillRefused", { n, name, value: value.replace(/[\u0000-\u001f\u007f]/g, "\uFFFD") });
    default:
      return translate("term.batch.fillPlace", { n, reason: placeText(line, name, refused.refused, refused.about) });
  }
}

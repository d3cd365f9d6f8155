import { describe, expect, it } from "vitest";
import cases from "../../../testdata/masking/cases.json";
import { isSecretName, maskAddresses } from "./secretNames";

// The case table the native side's tests read too.
describe("secret names and addresses", () => {
  it("finds secret names by their parts", () => {
    for (const n of cases.secretNames) expect(isSecretName(n), n).toBe(true);
    for (const n of cases.plainNames) expect(isSecretName(n), n).toBe(false);
  });
  it("masks the user information of every address", () => {
    for (const [input, want] of cases.addresses) expect(maskAddresses(input), input).toBe(want);
  });
});

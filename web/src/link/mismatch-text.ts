// The native side's text for a changed certificate: "Certificate fingerprint
// changed for <host>.\nStored:  <fingerprint>\nCurrent: <fingerprint>\n…", and for a
// certificate that needs confirmation because the saved trust was lost:
// "Certificate of <host> needs confirmation: …\nCurrent: <fingerprint>\n…".

// Only blanks may stand between a label and its value: an empty line must not
// lend the next line's first word.
const valueAfter = (label: string, text: string): string | undefined =>
  new RegExp(`${label}:[ \\t]*(\\S+)`).exec(text)?.[1];

/** The fingerprint the store held, named after "Stored:". */
export const storedFingerprintOf = (text: string): string | undefined => valueAfter("Stored", text);

/** The fingerprint the server showed, named after "Current:". */
export const currentFingerprintOf = (text: string): string | undefined => valueAfter("Current", text);

/** The host whose certificate changed or needs confirmation. */
export const mismatchHostOf = (text: string): string | undefined =>
  /changed for (\S+?)\.?(?:\n|$)/.exec(text)?.[1] ?? /Certificate of (\S+) needs confirmation/.exec(text)?.[1];

/** The saved trust was lost: nothing is trusted on first use until the user confirms. */
export const isTrustLost = (text: string): boolean => text.includes("the saved certificate trust was damaged");

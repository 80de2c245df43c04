// The saved profiles the main page's switcher reads, and the saved credential
// the account pane updates; sign-in itself is main.ts's.
export { createProfilesStore, createProfileStorage } from "./profiles";
export { loadCredential, saveCredential, type Credential } from "./credentials";

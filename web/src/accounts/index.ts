// The saved profiles the main page's switcher reads, and the saved credential
// the account pane updates. Sign-in is the session's (session.ts), which main.ts starts.
export { createProfilesStore, createProfileStorage } from "./profiles";
export { loadCredential, saveCredential, type Credential } from "./credentials";

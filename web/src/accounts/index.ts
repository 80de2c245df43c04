// The saved profiles the main page's switcher reads; sign-in itself is main.ts's.
export { createProfilesStore, createProfileStorage } from "./profiles";

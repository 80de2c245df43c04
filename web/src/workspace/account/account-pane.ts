// The Account tab of the settings: the user's card and name editor, presence
// status, password change, two-factor enrolment and removal, and account
// deletion. It only collects input; every action goes through a callback.
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, createEl } from "../../base/dom";
import { createAccountCard, createStatusSection } from "./account-profile";
import { createDangerSection, createPasswordSection } from "./account-security";
import { createTotpSection } from "./account-totp";
import type { AccountCallbacks } from "./account-pane-model";

export {
  NEW_PASSWORD_MIN,
  PASSWORD_SUCCESS_MS,
  STATUS_OPTIONS,
  USERNAME_MAX,
  USERNAME_MIN,
  type AccountCallbacks,
  type PresenceStatus,
} from "./account-pane-model";

export function createAccountPane(callbacks: AccountCallbacks, scope: CleanupScope): HTMLDivElement {
  const pane = createEl("div", { class: "settings-pane active", "data-testid": "account-pane" });
  const { card, statusDot } = createAccountCard(callbacks, scope);
  appendChildren(
    pane,
    card,
    createStatusSection(callbacks, statusDot, scope),
    createPasswordSection(callbacks, scope),
    createTotpSection(callbacks, scope),
    createDangerSection(callbacks, scope),
  );
  return pane;
}

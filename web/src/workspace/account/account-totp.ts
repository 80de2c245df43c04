// The Account tab's two-factor section: enrolment, its confirmation, and removal.
// Each phase's body has a scope of its own, replaced when the phase changes.
import { authStore } from "../../link/stores";
import type { CleanupScope } from "../../base/cleanup";
import { appendChildren, clearChildren, createEl, setText } from "../../base/dom";
import { errorText } from "../../base/error-text";
import { actionButton, errorLine } from "../../presentation/setting-rows";
import { confirmByPassword, passwordInput, t } from "./account-controls";
import type { TranslationKey } from "../../presentation/i18n";
import type { AccountCallbacks, TotpPhase } from "./account-pane-model";

export function createTotpSection(callbacks: AccountCallbacks, scope: CleanupScope): HTMLElement {
  const totpSection = createEl("div", { class: "settings-section", "data-testid": "totp-section" });
  const totpBadge = createEl("span", { class: "totp-status-badge", "data-testid": "totp-status-badge" });
  const totpTitle = createEl("h3", { class: "settings-section-title" }, t("settings.account.totp.section") + " ");
  totpTitle.appendChild(totpBadge);
  const totpBody = createEl("div", { class: "totp-body" });
  appendChildren(totpSection, totpTitle, totpBody);
  // The enrolment secret and backup codes live only in these elements, and go with the pane.
  scope.addCleanup(() => clearChildren(totpBody));
  const phaseScope = scope.slot<CleanupScope>();

  const show = (phase: TotpPhase): void => {
    if (scope.isDestroyed) return;
    clearChildren(totpBody);
    const body: TotpBody = { element: totpBody, scope: phaseScope.set(scope.child()), callbacks, show };
    if (phase.kind === "confirming") return renderConfirm(body, phase.password, phase.answer);
    const enabled = phase.kind === "enabled";
    paintBadge(totpBadge, enabled);
    if (enabled) renderEnrolled(body);
    else renderNotEnrolled(body);
  };
  show(currentPhase());
  return totpSection;
}

function currentPhase(): TotpPhase {
  return { kind: authStore.getState().user?.totp_enabled === true ? "enabled" : "disabled" };
}

interface TotpBody {
  element: HTMLElement;
  scope: CleanupScope;
  callbacks: AccountCallbacks;
  show(phase: TotpPhase): void;
}

function paintBadge(badge: HTMLElement, enabled: boolean): void {
  setText(badge, t(enabled ? "settings.account.totp.enabled" : "settings.account.totp.disabled"));
  badge.style.background = enabled ? "#3ba55d" : "var(--bg-tertiary)";
  badge.style.color = enabled ? "#fff" : "var(--text-muted)";
  badge.style.padding = "2px 8px";
  badge.style.borderRadius = "8px";
  badge.style.fontSize = "12px";
}

function renderNotEnrolled(body: TotpBody): void {
  const { callbacks, show } = body;
  renderPasswordStep(body, {
    desc: "settings.account.totp.enroll_desc",
    opener: { key: "settings.account.totp.enable_btn", testId: "totp-enable-btn" },
    submit: {
      key: "settings.account.totp.submit",
      testId: "totp-submit-btn",
      busy: "settings.account.totp.requesting",
    },
    run: async (typed) => show({ kind: "confirming", password: typed, answer: await callbacks.onEnableTotp(typed) }),
    failed: (failure) => errorText(failure, t("settings.account.totp.enroll_fail")),
  });
}

function renderConfirm(
  { element, scope, callbacks, show }: TotpBody,
  password: string,
  answer: { qr_uri: string; backup_codes: string[] },
): void {
  const uri = createEl("code", { class: "totp-qr-uri", "data-testid": "totp-qr-uri" }, String(answer.qr_uri ?? ""));
  appendChildren(element, createEl("p", { class: "setting-desc" }, t("settings.account.totp.scan_label")), uri);
  const codes = Array.isArray(answer.backup_codes) ? answer.backup_codes : [];
  if (codes.length > 0) {
    const list = createEl("pre", { class: "totp-backup-codes", "data-testid": "totp-backup-codes" }, codes.join("\n"));
    appendChildren(element, createEl("p", { class: "setting-desc" }, t("settings.account.totp.backup_label")), list);
  }
  const code = createEl("input", {
    type: "text",
    class: "form-input",
    maxlength: "6",
    inputmode: "numeric",
    placeholder: t("settings.account.totp.code_placeholder"),
    "data-testid": "totp-code-input",
  });
  const error = errorLine("totp-error");
  const confirm = actionButton(t("settings.account.totp.verify_btn"), { "data-testid": "totp-confirm-btn" });
  appendChildren(element, code, error, confirm);
  scope.onEvent(confirm, "click", async () => {
    const value = code.value.trim();
    if (!value) return error.show(t("settings.account.totp.code_required"));
    error.show("");
    confirm.disabled = true;
    setText(confirm, t("settings.account.totp.verifying"));
    try {
      await callbacks.onConfirmTotp(password, value);
      show(currentPhase());
    } catch (failure) {
      error.show(errorText(failure, t("settings.account.totp.invalid_code")));
      confirm.disabled = false;
      setText(confirm, t("settings.account.totp.verify_btn"));
    }
  });
}

function renderEnrolled(body: TotpBody): void {
  const { callbacks, show } = body;
  renderPasswordStep(body, {
    desc: "settings.account.totp.enrolled_desc",
    opener: { key: "settings.account.totp.disable_btn", testId: "totp-disable-btn" },
    submit: {
      key: "settings.account.totp.confirm_disable",
      testId: "totp-confirm-disable-btn",
      busy: "settings.account.totp.disabling",
    },
    cancel: "settings.account.totp.cancel",
    run: async (typed) => {
      await callbacks.onDisableTotp(typed);
      show(currentPhase());
    },
    failed: (failure) => {
      const text = errorText(failure, t("settings.account.totp.disable_fail"));
      return /required/i.test(text) ? t("settings.account.totp.required_by_server") : text;
    },
  });
}

/** What tells the section's two password steps apart: their words, their buttons and what they run. */
interface TotpStep {
  desc: TranslationKey;
  opener: { key: TranslationKey; testId: string };
  submit: { key: TranslationKey; testId: string; busy: TranslationKey };
  cancel?: TranslationKey;
  run(password: string): Promise<unknown>;
  failed(failure: unknown): string;
}

function renderPasswordStep({ element, scope }: TotpBody, o: TotpStep): void {
  const opener = actionButton(t(o.opener.key), { "data-testid": o.opener.testId });
  const password = passwordInput(t("settings.account.totp.password_placeholder"), {
    "data-testid": "totp-password-input",
  });
  const error = errorLine("totp-error");
  const label = t(o.submit.key);
  const submit = actionButton(label, { "data-testid": o.submit.testId });
  const cancel = o.cancel ? actionButton(t(o.cancel)) : undefined;
  const area = createEl("div", { class: "totp-step" });
  appendChildren(area, password, error, submit, ...(cancel ? [cancel] : []));
  appendChildren(element, createEl("p", { class: "setting-desc" }, t(o.desc)), opener, area);
  const { run, failed } = o;
  const required = t("settings.account.totp.password_required");
  confirmByPassword(
    {
      opener,
      area,
      shownAs: "grid",
      password,
      error,
      submit,
      label,
      busy: t(o.submit.busy),
      required,
      cancel,
      run,
      failed,
    },
    scope,
  );
}

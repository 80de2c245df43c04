// The create, edit and delete channel modals: they check the name, show
// progress and errors, and hand the values to the caller, which closes them.
import { createEl } from "../../base/dom";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { labelled } from "../../presentation/setting-rows";
import { modalFrame, type ModalFrame, type ServerModal } from "../servers/server-modals";

export type ChannelModal = ServerModal;

// The default is a translated text; the rates are written alike in every language.
export const BITRATE_CHOICES: readonly ({ value: 0; labelKey: TranslationKey } | { value: number; label: string })[] = [
  { value: 0, labelKey: "modal.channel_edit.bitrate.default" },
  { value: 64000, label: "64 kbps" },
  { value: 96000, label: "96 kbps" },
  { value: 128000, label: "128 kbps" },
  { value: 256000, label: "256 kbps" },
  { value: 512000, label: "512 kbps" },
];

/** The channel types a category offers: a voice category only voice. */
export type NewChannelType = "voice" | "text" | "announcement";

/** Without a category every type is offered. */
export function channelTypesFor(category: string | null): NewChannelType[] {
  if (category === null) return ["text", "announcement", "voice"];
  return category.toLowerCase().includes("voice") ? ["voice"] : ["text", "announcement"];
}

/** The trimmed name, or null when nothing is left of it. */
export function channelNameOf(value: string): string | null {
  const name = value.trim();
  return name === "" ? null : name;
}

function readOnly(value: string): HTMLInputElement {
  return createEl("input", { class: "form-input", value, readonly: "", tabindex: -1 });
}

/** Checks the name field; marks it and says why when it is empty. */
function checkedName(frame: ModalFrame, input: HTMLInputElement): string | null {
  const name = channelNameOf(input.value);
  input.classList.toggle("error", name === null);
  frame.error.textContent = name === null ? translate("modal.channel.name_required") : "";
  return name;
}

function clearProblem(frame: ModalFrame, input: HTMLInputElement): void {
  if (!input.classList.contains("error")) return;
  input.classList.remove("error");
  frame.error.textContent = "";
}

export function createCreateChannelModal(o: {
  category: string | null;
  /** Without a category the values name none. */
  onCreate: (values: { name: string; type: string; category?: string }) => Promise<void>;
  onClose: () => void;
}): ChannelModal {
  const frame = modalFrame(
    { overlay: "create-channel-modal", error: "channel-create-error", submit: "channel-create-submit" },
    translate("modal.channel_create.title"),
    null,
    translate("modal.channel_create.submit"),
    o.onClose,
  );
  const types = channelTypesFor(o.category);
  const name = createEl("input", {
    class: "form-input",
    placeholder: translate(
      types[0] === "voice"
        ? "modal.channel_create.name_placeholder_voice"
        : "modal.channel_create.name_placeholder_text",
    ),
    "data-testid": "channel-name-input",
  });
  const type = createEl("select", { class: "form-input", "data-testid": "channel-type-select" });
  for (const t of types)
    type.appendChild(createEl("option", { value: t }, translate(`modal.channel_create.type.${t}`)));
  frame.body.append(
    labelled(
      translate("modal.channel_create.category_label"),
      readOnly(o.category ?? translate("modal.channel_create.no_category")),
    ),
    labelled(translate("modal.channel_create.name_label"), name),
    labelled(translate("modal.channel_create.type_label"), type),
  );
  name.addEventListener("input", () => clearProblem(frame, name));
  frame.onSubmit(() => {
    const value = checkedName(frame, name);
    if (value === null) return;
    frame.run(
      () =>
        o.onCreate(
          o.category === null
            ? { name: value, type: type.value }
            : { name: value, type: type.value, category: o.category },
        ),
      translate("modal.channel_create.creating"),
      translate("modal.channel_create.fail"),
    );
  });
  return frame.modal(() => name.focus());
}

export function createEditChannelModal(o: {
  channelId: number;
  channelName: string;
  channelType: string;
  audioBitrate?: number;
  onSave: (changes: { name: string; audio_bitrate?: number }) => Promise<void>;
  onClose: () => void;
}): ChannelModal {
  const frame = modalFrame(
    { overlay: "edit-channel-modal", error: "edit-channel-error", submit: "edit-channel-submit" },
    translate("modal.channel_edit.title"),
    null,
    translate("modal.channel_edit.submit"),
    o.onClose,
  );
  const isVoice = o.channelType === "voice";
  const typeLabel = o.channelType.charAt(0).toUpperCase() + o.channelType.slice(1);
  const name = createEl("input", {
    class: "form-input",
    value: o.channelName,
    "data-testid": "edit-channel-name-input",
  });
  frame.body.append(
    labelled(translate("modal.channel_edit.type_label"), readOnly(typeLabel)),
    labelled(translate("modal.channel_edit.name_label"), name),
  );
  const bitrate = createEl("select", { class: "form-input", "data-testid": "edit-channel-bitrate-select" });
  if (isVoice) {
    const current = o.audioBitrate ?? 0;
    for (const choice of BITRATE_CHOICES) {
      const label = "labelKey" in choice ? translate(choice.labelKey) : choice.label;
      const option = createEl("option", { value: choice.value }, label);
      option.selected = choice.value === current;
      bitrate.appendChild(option);
    }
    frame.body.append(labelled(translate("modal.channel_edit.bitrate_label"), bitrate));
  }
  name.addEventListener("input", () => clearProblem(frame, name));
  frame.onSubmit(() => {
    const value = checkedName(frame, name);
    if (value === null) return;
    const changes: { name: string; audio_bitrate?: number } = { name: value };
    if (isVoice) changes.audio_bitrate = Number.parseInt(bitrate.value, 10) || 0;
    frame.run(() => o.onSave(changes), translate("modal.channel_edit.saving"), translate("modal.channel_edit.fail"));
  });
  return frame.modal(() => {
    name.focus();
    name.select();
  });
}

export function createDeleteChannelModal(o: {
  channelId: number;
  channelName: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}): ChannelModal {
  const frame = modalFrame(
    { overlay: "delete-channel-modal", error: "delete-channel-error", submit: "delete-channel-confirm" },
    translate("modal.channel_delete.title"),
    null,
    translate("modal.channel_delete.submit"),
    o.onClose,
  );
  frame.submit.className = "btn-danger";
  const text = createEl("p", { class: "modal-subtitle" });
  text.append(
    translate("modal.channel_delete.warning_lead"),
    createEl("strong", {}, `#${o.channelName}`),
    translate("modal.channel_delete.warning_tail"),
  );
  frame.body.appendChild(text);
  frame.onSubmit(() =>
    frame.run(() => o.onConfirm(), translate("modal.channel_delete.deleting"), translate("modal.channel_delete.fail")),
  );
  return frame.modal(() => frame.submit.focus());
}

// Which settings tab is shown and when its pane is built or dropped, without the
// DOM, so the overlay only carries out the steps.
export type TabKey =
  | "account"
  | "appearance"
  | "language"
  | "notifications"
  | "text_images"
  | "accessibility"
  | "voice_audio"
  | "keybinds"
  | "advanced"
  | "logs";

export interface SettingsFlow {
  readonly current: TabKey;
  /** Whether a pane has been built since the overlay was first opened. */
  readonly filled: boolean;
  select(key: TabKey): void;
  /** On opening or closing: `fill` rebuilds the current pane, `drop` releases it. */
  shown(open: boolean): { fill: boolean; drop: boolean };
}

export function createSettingsFlow(first: TabKey): SettingsFlow {
  let current = first;
  let filled = false;
  // Closing drops the Voice & Audio pane (microphone, camera preview, test); opening rebuilds it.
  let voiceDropped = false;
  return {
    get current() {
      return current;
    },
    get filled() {
      return filled;
    },
    select(key) {
      current = key;
    },
    shown(open) {
      // Panes are built when the overlay is first opened, not while it is hidden.
      const fill = open && (!filled || voiceDropped);
      if (open) filled = true;
      voiceDropped = !open && filled && current === "voice_audio";
      return { fill, drop: voiceDropped };
    },
  };
}

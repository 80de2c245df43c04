// The preview buttons of the sound rows play through whatever the voice layer
// registers here; presentation cannot reach the audio code itself.
import type { SoundId } from "../prefs";

export type SoundPreview = (id: SoundId) => void;

let registered: SoundPreview | null = null;

/** Called by the interface-sound module when it loads; null unregisters. */
export function setSoundPreview(preview: SoundPreview | null): void {
  registered = preview;
}

/** Plays the sound through the registered preview; does nothing before one is registered. */
export function previewRegisteredSound(id: SoundId): void {
  registered?.(id);
}

// A media backend whose engine is loaded on first use: the engine is most of the
// page's code, and the connect page and a session without voice never need it.
import { errorText } from "../../base/error-text";
import type { MediaBackend } from "./media-room";

export const ENGINE_LOAD_FAILED = "Voice engine failed to load";

export function lazyBackend(load: () => Promise<MediaBackend>): MediaBackend {
  let engine: MediaBackend | null = null;
  let loading: Promise<MediaBackend> | null = null;
  let failure: string | null = null;

  const get = (): Promise<MediaBackend> => {
    loading ??= load().then(
      (loaded) => {
        engine = loaded;
        failure = null;
        return loaded;
      },
      (error: unknown) => {
        // The next use tries again.
        loading = null;
        failure = `${ENGINE_LOAD_FAILED}: ${errorText(error, "unknown error")}`;
        throw new Error(failure);
      },
    );
    return loading;
  };

  return {
    load: async () => void (await get()),
    createRoom(options) {
      if (!engine) throw new Error(failure ?? `${ENGINE_LOAD_FAILED}: not loaded yet`);
      return engine.createRoom(options);
    },
    createCameraTrack: async (options) => (await get()).createCameraTrack(options),
    createScreenTracks: async (options) => (await get()).createScreenTracks(options),
  };
}

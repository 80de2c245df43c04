// The camera preview under the camera list.
import type { CleanupScope } from "../../../base/cleanup";
import { createEl } from "../../../base/dom";
import { errorText } from "../../../base/error-text";
import { translate } from "../../../presentation/i18n";
import { getPref } from "../../../presentation/prefs";

/**
 * Shows the chosen camera; only the newest request may show, and one that ends late
 * is stopped. A chosen camera shows once `devicesReady` pointed it at this run's id.
 */
export function createCameraPreview(
  media: Pick<MediaDevices, "getUserMedia">,
  videoSelect: HTMLSelectElement,
  devicesReady: Promise<void>,
  scope: CleanupScope,
): HTMLDivElement {
  const preview = createEl("div", { class: "camera-preview", "data-testid": "camera-preview" });
  Object.assign(preview.style, {
    position: "relative",
    width: "100%",
    maxWidth: "320px",
    aspectRatio: "16 / 9",
    marginTop: "8px",
    borderRadius: "8px",
    overflow: "hidden",
    background: "var(--bg-tertiary)",
  });
  let previewGeneration = 0;
  let previewStream: MediaStream | null = null;
  const stopPreview = (): void => {
    previewGeneration++;
    previewStream?.getTracks().forEach((t) => t.stop());
    previewStream = null;
    preview.replaceChildren();
  };
  scope.addCleanup(stopPreview);
  async function startPreview(): Promise<void> {
    stopPreview();
    const generation = previewGeneration;
    const deviceId = getPref("videoInputDevice");
    try {
      const stream = await media.getUserMedia({
        audio: false,
        video: {
          width: { ideal: 320 },
          height: { ideal: 180 },
          ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
        },
      });
      if (generation !== previewGeneration || scope.isDestroyed) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      previewStream = stream;
      const video = createEl("video", { "data-testid": "camera-preview-video" });
      Object.assign(video, { muted: true, autoplay: true, playsInline: true, srcObject: stream });
      Object.assign(video.style, { width: "100%", height: "100%", objectFit: "cover" });
      preview.replaceChildren(video);
    } catch (e) {
      if (generation !== previewGeneration) return;
      const text = errorText(e, translate("settings.voice.camera_unavailable"));
      const note = createEl("div", { class: "setting-desc" }, text);
      Object.assign(note.style, { padding: "12px", textAlign: "center" });
      preview.replaceChildren(note);
    }
  }
  // The device lists store the choice.
  scope.onEvent(videoSelect, "change", () => void startPreview());
  const generation = previewGeneration;
  void devicesReady.then(() => {
    if (scope.isDestroyed || generation !== previewGeneration) return;
    if (getPref("videoInputDevice")) void startPreview();
  });
  return preview;
}

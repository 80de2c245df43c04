// A size in bytes as people read it: an attachment's, the storage a cache takes.
import { translate } from "./i18n";

export function formatByteSize(bytes: number): string {
  if (bytes < 1024) return translate("common.bytes", { n: bytes });
  if (bytes < 1024 ** 2) return translate("common.kb", { n: (bytes / 1024).toFixed(1) });
  if (bytes < 1024 ** 3) return translate("common.mb", { n: (bytes / 1024 ** 2).toFixed(1) });
  return translate("common.gb", { n: (bytes / 1024 ** 3).toFixed(2) });
}

// A size in bytes as people read it: an attachment's, the storage a cache takes.
import { locale, translate } from "./i18n";

export function formatByteSize(bytes: number): string {
  // Written in the language's own number format: "9,7 КБ" in Russian.
  const n = (value: number, digits: number): string =>
    value.toLocaleString(locale(), { minimumFractionDigits: digits, maximumFractionDigits: digits });
  if (bytes < 1024) return translate("common.bytes", { n: bytes });
  if (bytes < 1024 ** 2) return translate("common.kb", { n: n(bytes / 1024, 1) });
  if (bytes < 1024 ** 3) return translate("common.mb", { n: n(bytes / 1024 ** 2, 1) });
  return translate("common.gb", { n: n(bytes / 1024 ** 3, 2) });
}

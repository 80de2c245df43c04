// The client could not keep the service's certificate fingerprint: its data
// folder is full or cannot be written to. The sign-in form says so in the user's
// words; the native text, which names the folder, goes to the log.
import { createLogger } from "../base/logger";
import { translate } from "../presentation/i18n";
import { writeFaultOf } from "../shell/write-fault";

const log = createLogger("sign-in");
const PERSIST_FAILURE = "failed to persist cert fingerprint: ";

/** The form's text for an error that carries a failed save of the certificate store; else the error as it is. */
export function signInErrorText(text: string): string {
  if (!text.includes(PERSIST_FAILURE)) return text;
  log.error("The certificate store cannot be saved", { error: text });
  const fault = writeFaultOf(text);
  if (fault === "disk-full") return translate("connect.error.disk_full");
  if (fault === "read-only") return translate("connect.error.read_only");
  return translate("connect.error.data_folder");
}

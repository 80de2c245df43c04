// What the server browser is handed: the service calls it makes and how it reports.
import type { ToastKind } from "../../base/toast";
import type { ApiClient } from "../../link/api-client";

export interface ServerBrowserOptions {
  api: Pick<ApiClient, "browsePublicServers" | "redeemInvite" | "joinPublicServer" | "getServer">;
  onToast: (text: string, level: ToastKind) => void;
  onClose: () => void;
}

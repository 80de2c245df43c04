// The main page beyond what the connect page uses: loaded after sign-in, while
// the connected overlay shows, so the connect page never waits for it.
export { createChannelView } from "./main-page/channel-view";
export { createMainPage } from "./main-page/main-page";

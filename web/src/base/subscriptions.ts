// Hears each subscription to a page-wide source (the log, the language) and its
// end: how the tests find one whose unsubscribe was dropped. The page installs none.

export interface SubscriptionTracker {
  /** A subscription to `source` began; the returned function hears its end. */
  subscribed(source: string): () => void;
}

let tracker: SubscriptionTracker | null = null;

/** Installs the tracker that hears every subscription from now on; null stops it. */
export function setSubscriptionTracker(next: SubscriptionTracker | null): void {
  tracker = next;
}

/** Tells the tracker, if any, of a subscription; call the result when it ends. */
export function trackSubscription(source: string): () => void {
  return tracker?.subscribed(source) ?? (() => undefined);
}

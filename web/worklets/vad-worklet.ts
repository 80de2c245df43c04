// Voice-activity gate worklet.
export {};

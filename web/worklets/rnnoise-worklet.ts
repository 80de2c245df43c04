// Noise-suppression worklet.
export {};

// What every page module shares: the bridge to the native side and its native functions.
import * as Juce from "../juce/index.js";

export { Juce };

const donnees = (window.__JUCE__ && window.__JUCE__.initialisationData) || {};

export const FORME = {
  ios: Array.isArray (donnees.__juce__platform) && donnees.__juce__platform[0] === "ios",
  standalone: false,
};

export const fn = {
  init: Juce.getNativeFunction ("velmoraInit"),
};

// Listens to a native event when the page runs inside the plug-in; opened alone, it does nothing.
export function surEvenement (name, f) {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend && typeof backend.addEventListener === "function")
    backend.addEventListener (name, f);
}

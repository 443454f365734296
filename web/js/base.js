// What every page module shares: the bridge to the native side, its native functions, the
// geometry of the knobs and the registry of the controls that MIDI learn can reach.
import * as Juce from "../juce/index.js";

export { Juce };

const donnees = (window.__JUCE__ && window.__JUCE__.initialisationData) || {};

export const FORME = {
  ios: Array.isArray (donnees.__juce__platform) && donnees.__juce__platform[0] === "ios",
  standalone: false,
};

// Every native call of the page goes through this table. A call returns a promise that the
// native side settles; one it never answers leaves only the caller's own steps waiting.
export const fn = {
  init: Juce.getNativeFunction ("velmoraInit"),
  apply: Juce.getNativeFunction ("velmoraApplyPreset"),
  name: Juce.getNativeFunction ("velmoraSetPresetName"),
  save: Juce.getNativeFunction ("velmoraSaveUserPreset"),
  del: Juce.getNativeFunction ("velmoraDeleteUserPreset"),
  midiLearn: Juce.getNativeFunction ("velmoraMidiLearn"),
  midiForget: Juce.getNativeFunction ("velmoraMidiForget"),
  midiState: Juce.getNativeFunction ("velmoraMidiState"),
  midiDevices: Juce.getNativeFunction ("velmoraMidiDevices"),
  clip: Juce.getNativeFunction ("velmoraClipboard"),
  altGr: Juce.getNativeFunction ("velmoraAltGr"),
  latency: Juce.getNativeFunction ("velmoraLatency"),
  open: Juce.getNativeFunction ("velmoraOpen"),
  about: Juce.getNativeFunction ("velmoraAbout"),
  peint: Juce.getNativeFunction ("velmoraPeint"),
  updState: Juce.getNativeFunction ("velmoraUpdateState"),
  updEnable: Juce.getNativeFunction ("velmoraUpdateEnable"),
  updCheck: Juce.getNativeFunction ("velmoraUpdateCheck"),
  updDismiss: Juce.getNativeFunction ("velmoraUpdateDismiss"),
};

// Listens to a native event when the page runs inside the plug-in; opened alone, it does nothing.
export function surEvenement (name, f) {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend && typeof backend.addEventListener === "function")
    backend.addEventListener (name, f);
}

// Percent text, with a space before the sign: 0.5 gives "50 %".
export const pc = (v) => Math.round (v * 100) + " %";

// Knob sweep in degrees (0 straight up, clockwise positive) and the centre of the 74 x 74 dial.
export const A0 = -135;
export const A1 = 135;
export const C = 37;

export function pol (angle, r) {
  const t = (angle - 90) * Math.PI / 180;
  return [C + r * Math.cos (t), C + r * Math.sin (t)];
}

export function arc (a0, a1, r) {
  const [x0, y0] = pol (a0, r);
  const [x1, y1] = pol (a1, r);
  const grand = a1 - a0 > 180 ? 1 : 0;
  return `M${x0.toFixed (2)} ${y0.toFixed (2)}A${r} ${r} 0 ${grand} 1 ${x1.toFixed (2)} ${y1.toFixed (2)}`;
}

export const clamp = (v, lo, hi) => Math.min (hi, Math.max (lo, v));

// The bridge keeps one state per relay; these return it, created on first use.
export const etat = (id) => Juce.getSliderState (id);
export const bascule = (id) => Juce.getToggleState (id);
export const choix = (id) => Juce.getComboBoxState (id);

// A slider's normalised value for a value in its own units, through the range the relay sent.
export function normDepuisScalee (state, v) {
  const p = state && state.properties;
  if (! p || p.end === p.start)
    return v;

  const skew = p.skew === undefined ? 1 : p.skew;
  return Math.pow (clamp ((v - p.start) / (p.end - p.start), 0, 1), skew);
}

// The normalised value to draw: within [0, 1], and 0 for anything that is not a number.
export function normAffichee (state) {
  const n = state.getNormalisedValue();
  return Number.isFinite (n) ? clamp (n, 0, 1) : 0;
}

// How much the surface is scaled on screen. Pointer distances are divided by it, so a gesture
// covers the same part of a control whatever the window's size.
export function echelle() {
  const surface = document.querySelector (".plugin");
  const s = surface ? surface.getBoundingClientRect().width / 440 : 1;
  return s > 0 ? s : 1;
}

// The controls MIDI learn can reach, by parameter id: { el, txt, nom, aide, paint }.
export const knobs = {};

export const SVG = "http://www.w3.org/2000/svg";

// Makes an SVG element with its attributes.
export function svg (tag, attributs = {}) {
  const el = document.createElementNS (SVG, tag);
  for (const [k, v] of Object.entries (attributs))
    el.setAttribute (k, String (v));
  return el;
}

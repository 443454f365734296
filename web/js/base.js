// What every page module shares: the bridge to the native side, its native functions, the
// geometry of the knobs and the registry of the controls that MIDI learn can reach.
import * as Juce from "../juce/index.js";

export { Juce };

const initialisation = (window.__JUCE__ && window.__JUCE__.initialisationData) || {};

export const ENVIRONMENT = {
  ios: Array.isArray (initialisation.__juce__platform) && initialisation.__juce__platform[0] === "ios",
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
  paint: Juce.getNativeFunction ("velmoraPeint"),
  updState: Juce.getNativeFunction ("velmoraUpdateState"),
  updEnable: Juce.getNativeFunction ("velmoraUpdateEnable"),
  updCheck: Juce.getNativeFunction ("velmoraUpdateCheck"),
  updDismiss: Juce.getNativeFunction ("velmoraUpdateDismiss"),
};

// Listens to a native event when the page runs inside the plug-in; opened alone, it does nothing.
export function onNativeEvent (name, f) {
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
  const largeArc = a1 - a0 > 180 ? 1 : 0;
  return `M${x0.toFixed (2)} ${y0.toFixed (2)}A${r} ${r} 0 ${largeArc} 1 ${x1.toFixed (2)} ${y1.toFixed (2)}`;
}

export const clamp = (v, lo, hi) => Math.min (hi, Math.max (lo, v));

// Answers and events come from outside the page: only a plain object counts as one, and only its
// own properties are looked at, so a name such as "constructor" finds nothing inherited.
export const asObject = (v) => v !== null && typeof v === "object" && ! Array.isArray (v) ? v : {};
export const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call (asObject (o), k);

// A text to show for a value that may be missing.
export const textOf = (v) => v === undefined || v === null ? "" : String (v);

/*  The native side sends back every value it takes, the page's own included, a round trip
    later. By then a quick second key press or click may have set a newer value on the page, and
    the older echo, taken as the state's value, would make the next step start from it: a press
    lost or repeated, a switch flipped the wrong way, a knob jumping back. So each state keeps
    the values the page has sent and not yet heard back, in order. An event carrying one of them
    answers it and every older one; while a newer one is still on its way, whatever comes in was
    sent before the native side took that newer value, and is not taken. A value the native side
    already held comes back with no echo of its own: the event that brought it there carries it. */
const pendingLists = new Set();
const trackedStates = new WeakSet();

function trackSentValues (state, sendMethod, read, matches) {
  if (trackedStates.has (state))
    return state;

  trackedStates.add (state);
  const awaited = [];
  pendingLists.add (awaited);

  const send = state[sendMethod];
  state[sendMethod] = function (...args) {
    const before = read (state);
    const result = send.apply (state, args);
    const after = read (state);

    // The value the page already had brings nothing back: the native side ignores it. Nor
    // does one that is no value at all (it matches nothing, not even itself).
    if (! matches (state, before, after) && matches (state, after, after))
      awaited.push (after);

    return result;
  };

  const receive = state.handleEvent;
  state.handleEvent = function (event) {
    if (awaited.length > 0 && event && event.eventType === "valueChanged") {
      const i = awaited.findIndex ((v) => matches (state, v, event.value));
      if (i >= 0) awaited.splice (0, i + 1);
      if (awaited.length > 0) return;
    }

    return receive.call (state, event);
  };

  return state;
}

// While the web view is hidden the native side drops what it sends, echoes included: a value
// then on its way never comes back, and waiting for it would keep out every later host move.
document.addEventListener ("visibilitychange", () => {
  if (document.hidden)
    for (const awaited of pendingLists) awaited.length = 0;
});

// Values of a slider match within its step (and float precision): the native side keeps floats.
function slidersMatch (state, a, b) {
  if (typeof a !== "number" || typeof b !== "number" || ! Number.isFinite (a) || ! Number.isFinite (b))
    return false;

  const p = asObject (state.properties);
  const step = Number.isFinite (p.interval) ? Math.abs (p.interval) : 0;
  const span = Number.isFinite (p.end - p.start) ? Math.abs (p.end - p.start) : 1;
  return Math.abs (a - b) <= Math.max (step / 4, 1e-5 * span, 1e-6 * Math.max (Math.abs (a), Math.abs (b)));
}

const togglesMatch = (state, a, b) => typeof a === "boolean" && a === Boolean (b);
const choicesMatch = (state, a, b) => typeof a === "number" && typeof b === "number" && Math.abs (a - b) < 1e-4;

// The bridge keeps one state per relay; these return it, created on first use.
export const sliderState = (id) => trackSentValues (Juce.getSliderState (id), "setNormalisedValue", (s) => s.getScaledValue(), slidersMatch);
export const toggleState = (id) => trackSentValues (Juce.getToggleState (id), "setValue", (s) => s.getValue(), togglesMatch);
export const choiceState = (id) => trackSentValues (Juce.getComboBoxState (id), "setChoiceIndex", (s) => s.value, choicesMatch);

// A slider's normalised value for a value in its own units, through the range the relay sent.
export function normalisedFromScaled (state, v) {
  const p = state && state.properties;
  if (! p || p.end === p.start)
    return v;

  const skew = p.skew === undefined ? 1 : p.skew;
  return Math.pow (clamp ((v - p.start) / (p.end - p.start), 0, 1), skew);
}

// The normalised value to draw: within [0, 1], and 0 for anything that is not a number.
export function shownNormalised (state) {
  const n = state.getNormalisedValue();
  return Number.isFinite (n) ? clamp (n, 0, 1) : 0;
}

// How much the surface is scaled on screen: what turns a point of the screen into one of the
// surface, to place what opens there.
export function surfaceScale() {
  const surface = document.querySelector (".plugin");
  const s = surface ? surface.getBoundingClientRect().width / 440 : 1;
  return s > 0 ? s : 1;
}

/*  Focus the keyboard moves by script (a Tab the page handles itself, the way back to a knob
    after its value was typed) must show like focus the browser moves. Chromium shows it, as
    the key that moved it was the last input; WebKit does not count script focus as
    :focus-visible once the mouse has been used. The element carries `data-keyboard-focus` until it
    loses the focus, and the stylesheet marks it as it marks :focus-visible. */
export function focusByKeyboard (el) {
  el.setAttribute ("data-keyboard-focus", "");
  el.addEventListener ("blur", () => el.removeAttribute ("data-keyboard-focus"), { once: true });
  el.focus();
  if (document.activeElement !== el) el.removeAttribute ("data-keyboard-focus");
}

// The controls MIDI learn can reach, by parameter id: { el, txt, name, help, paint }.
export const knobs = {};

export const SVG = "http://www.w3.org/2000/svg";

// Makes an SVG element with its attributes.
export function svg (tag, attributes = {}) {
  const el = document.createElementNS (SVG, tag);
  for (const [k, v] of Object.entries (attributes))
    el.setAttribute (k, String (v));
  return el;
}

// ---- AltGr characters in hosts that keep the key presses -----------------------------------

/*  Some hosts take the key presses for themselves and let the page see only the releases, so a
    character typed with AltGr (which Windows reports as Ctrl + Alt) never reaches a text field.
    A release without its press is how that shows: the native side then asks the keyboard layout
    what the key types with AltGr, and the page writes it into the field itself. Where the host
    delivers the presses, every release has its press and none of this runs. */

// Scan codes (set 1) of the keys that can type a character, by their `code`.
const SCAN_CODES = { Backquote: 0x29, Minus: 0x0C, Equal: 0x0D, BracketLeft: 0x1A, BracketRight: 0x1B,
                     Semicolon: 0x27, Quote: 0x28, Backslash: 0x2B, IntlBackslash: 0x56,
                     Comma: 0x33, Period: 0x34, Slash: 0x35, Digit0: 0x0B };

for (let i = 1; i <= 9; ++i)
  SCAN_CODES["Digit" + i] = 0x01 + i;

for (const [letters, first] of [["QWERTYUIOP", 0x10], ["ASDFGHJKL", 0x1E], ["ZXCVBNM", 0x2C]])
  [...letters].forEach ((letter, i) => { SCAN_CODES["Key" + letter] = first + i; });

const scanCode = (code) => Object.prototype.hasOwnProperty.call (SCAN_CODES, code) ? SCAN_CODES[code] : undefined;

// A press older than this no longer vouches for its release.
const PRESS_TRUST_MS = 3000;

const TEXT_INPUT_TYPES = new Set (["text", "search", "url", "tel", "password"]);

const isTextField = (el) => el instanceof HTMLTextAreaElement
                           || (el instanceof HTMLInputElement && TEXT_INPUT_TYPES.has (el.type));

// When each key now down was pressed, by its `code`.
const pressedAt = new Map();

document.addEventListener ("keydown", (e) => { pressedAt.set (e.code, performance.now()); }, true);
window.addEventListener ("blur", () => pressedAt.clear());

document.addEventListener ("keyup", async (e) => {
  const pressed = pressedAt.get (e.code);
  pressedAt.delete (e.code);

  if (pressed !== undefined && performance.now() - pressed < PRESS_TRUST_MS)
    return;

  const scan = scanCode (e.code);
  const field = e.target;
  if (scan === undefined || ! e.ctrlKey || ! isTextField (field))
    return;

  const text = await fn.altGr (scan, e.shiftKey);
  if (typeof text !== "string" || text === "" || document.activeElement !== field)
    return;

  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if (field.maxLength >= 0 && field.value.length - (end - start) >= field.maxLength)
    return;

  field.setRangeText (text, start, end, "end");
  field.dispatchEvent (new Event ("input", { bubbles: true }));
}, true);

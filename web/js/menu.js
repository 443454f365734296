// MIDI learn: the right-click menu of the controls, the learn display on the controls and the
// MIDI row of the service page. The native side keeps the bindings; the page shows the last
// state it read and polls while a learn waits for its controller.
import { fn, knobs, asObject, hasOwn, surfaceScale, SVG } from "./base.js";

const ARROW = " \u2192 ";
const POLL_MS = 250;
const ANSWER_PATIENCE_MS = 4 * POLL_MS;

// The learned controller per parameter id, as the last MIDI state gave it.
export let midiMap = {};
let midiPoll = null;
let midiRow = null;

const menu = document.getElementById ("menu");

// The controller learned for an id, or -1.
function controllerOf (id) {
  const cc = hasOwn (midiMap, id) ? midiMap[id] : -1;
  return Number.isInteger (cc) && cc >= 0 ? cc : -1;
}

// An SVG element shows its tooltip from a <title> child, an HTML element from its attribute.
function setTitle (el, text) {
  if (! (el instanceof SVGElement)) {
    el.title = text;
    return;
  }

  let title = [...el.children].find ((c) => c.localName === "title");
  if (! title) {
    title = document.createElementNS (SVG, "title");
    el.prepend (title);
  }
  title.textContent = text;
}

function titleOf (ids) {
  const line = (id, separator) => {
    const { name, help } = knobs[id];
    const cc = controllerOf (id);
    return (help || name) + (cc >= 0 ? separator + "MIDI CC " + cc : "");
  };

  // An element that stands for two parameters (a filter handle) names both, each with its own.
  return ids.length === 1 ? line (ids[0], "\n") : ids.map ((id) => line (id, ": ")).join ("\n");
}

function paintMidiRow (devices) {
  if (! midiRow) return;
  for (const b of midiRow.querySelectorAll (".seg button"))
    b.classList.toggle ("on", b.dataset.i === (devices ? "0" : "1"));
}

// Shows a MIDI state { learning, map, devices }: which control waits for a controller, what each
// one has learned, and the device switch.
export function showMidiState (state) {
  const s = asObject (state);
  midiMap = asObject (s.map);
  if (s.devices !== undefined && s.devices !== null)
    paintMidiRow (Boolean (s.devices));

  const learning = typeof s.learning === "string" ? s.learning : "";

  const idsByElement = new Map();
  for (const id of Object.keys (knobs)) {
    const { el } = knobs[id];
    idsByElement.set (el, [...(idsByElement.get (el) || []), id]);
  }

  // The controls show "MIDI..." in place of their value while they have the learn class.
  for (const [el, ids] of idsByElement) {
    el.classList.toggle ("learn", learning !== "" && ids.includes (learning));
    setTitle (el, titleOf (ids));
    for (const paint of new Set (ids.map ((id) => knobs[id].paint)))
      paint();
  }

  if (learning !== "")
    startPoll();
  else if (midiPoll !== null) {
    clearInterval (midiPoll);
    midiPoll = null;
  }
}

function startPoll() {
  if (midiPoll !== null) return;

  // A native side slow to answer gets one question at a time; one it has not answered after a
  // few periods is given up, so a lost answer cannot stop the poll. An answer older than the
  // last one shown is dropped.
  let asked = 0, shown = 0, askedAt = 0;
  midiPoll = setInterval (() => {
    const now = performance.now();
    if (asked > shown && now - askedAt < ANSWER_PATIENCE_MS) return;
    const n = ++asked;
    askedAt = now;
    fn.midiState().then ((answer) => {
      if (n <= shown) return;
      shown = n;
      showMidiState (answer);
    }, () => {});
  }, POLL_MS);
}

export function readMidiState() {
  return fn.midiState().then (showMidiState, () => {});
}

// The MIDI row of the service page: "Host + devices" (0) also opens the computer's MIDI inputs,
// "Host" (1) takes MIDI from the host only.
export function setMidiRow (row) {
  midiRow = row;
  for (const b of row.querySelectorAll (".seg button")) {
    const devices = b.dataset.i === "0";
    b.addEventListener ("click", async () => {
      await fn.midiDevices (devices);
      paintMidiRow (devices);
    });
  }
}

// ---- the menu --------------------------------------------------------------------------

function closeMenu() {
  menu.classList.remove ("on");
  menu.replaceChildren();
}

function item (text, action) {
  const el = document.createElement ("div");
  el.className = action ? "item" : "item dim";
  el.setAttribute ("role", "menuitem");
  el.textContent = text;

  if (action)
    el.addEventListener ("click", async () => {
      closeMenu();
      await action();
      await readMidiState();
    });

  return el;
}

// Opens the learn menu at a point of the screen for the control `el`, offering `id`, or each
// [id, label] of `targets` for an element that stands for several parameters.
export function openMidiMenu (id, el, x, y, targets) {
  const list = Array.isArray (targets) && targets.length > 0 ? targets : [[id, ""]];
  const items = [];

  for (const [target, label] of list) {
    const suffix = label ? ARROW + label : "";
    const cc = controllerOf (target);
    items.push (item ("Learn MIDI CC" + suffix, () => fn.midiLearn (target)),
                cc >= 0 ? item ("Forget MIDI CC " + cc + suffix, () => fn.midiForget (target))
                        : item ("No MIDI CC" + suffix, null));
  }

  items.push (item ("Cancel learn", el.classList.contains ("learn") ? () => fn.midiLearn ("") : null));

  menu.replaceChildren (...items);
  menu.classList.add ("on");

  // Measured once shown, then kept 6 surface pixels inside the surface, whatever its scale.
  const surface = document.querySelector (".plugin").getBoundingClientRect();
  const s = surfaceScale();
  const size = menu.getBoundingClientRect();
  const left = Math.max (6, Math.min ((x - surface.left) / s, 440 - size.width / s - 6));
  const top = Math.max (6, Math.min ((y - surface.top) / s, 760 - size.height / s - 6));
  menu.style.left = left + "px";
  menu.style.top = top + "px";
}

document.addEventListener ("pointerdown", (e) => {
  if (menu.classList.contains ("on") && ! menu.contains (e.target))
    closeMenu();
}, true);

document.addEventListener ("keydown", (e) => {
  if (e.key === "Escape" && menu.classList.contains ("on"))
    closeMenu();
});

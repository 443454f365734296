// MIDI learn: the right-click menu of the controls, the learn display on the controls and the
// MIDI row of the service page. The native side keeps the bindings; the page shows the last
// state it read and polls while a learn waits for its controller.
import { fn, knobs, objet, aPropre, echelle, SVG } from "./base.js";

const FLECHE = " \u2192 ";
const POLL_MS = 250;
const PATIENCE_MS = 4 * POLL_MS;

// The learned controller per parameter id, as the last MIDI state gave it.
export let midiMap = {};
let midiPoll = null;
let rowMidi = null;

const menu = document.getElementById ("menu");

// The controller learned for an id, or -1.
function controleur (id) {
  const cc = aPropre (midiMap, id) ? midiMap[id] : -1;
  return Number.isInteger (cc) && cc >= 0 ? cc : -1;
}

// An SVG element shows its tooltip from a <title> child, an HTML element from its attribute.
function poserTitre (el, texte) {
  if (! (el instanceof SVGElement)) {
    el.title = texte;
    return;
  }

  let titre = [...el.children].find ((c) => c.localName === "title");
  if (! titre) {
    titre = document.createElementNS (SVG, "title");
    el.prepend (titre);
  }
  titre.textContent = texte;
}

function titreDe (ids) {
  const ligne = (id, separateur) => {
    const { nom, aide } = knobs[id];
    const cc = controleur (id);
    return (aide || nom) + (cc >= 0 ? separateur + "MIDI CC " + cc : "");
  };

  // An element that stands for two parameters (a filter handle) names both, each with its own.
  return ids.length === 1 ? ligne (ids[0], "\n") : ids.map ((id) => ligne (id, ": ")).join ("\n");
}

function peindreRowMidi (devices) {
  if (! rowMidi) return;
  for (const b of rowMidi.querySelectorAll (".seg button"))
    b.classList.toggle ("on", b.dataset.i === (devices ? "0" : "1"));
}

// Shows a MIDI state { learning, map, devices }: which control waits for a controller, what each
// one has learned, and the device switch.
export function majMidi (state) {
  const s = objet (state);
  midiMap = objet (s.map);
  if (s.devices !== undefined && s.devices !== null)
    peindreRowMidi (Boolean (s.devices));

  const learning = typeof s.learning === "string" ? s.learning : "";

  const parElement = new Map();
  for (const id of Object.keys (knobs)) {
    const { el } = knobs[id];
    parElement.set (el, [...(parElement.get (el) || []), id]);
  }

  // The controls show "MIDI..." in place of their value while they have the learn class.
  for (const [el, ids] of parElement) {
    el.classList.toggle ("learn", learning !== "" && ids.includes (learning));
    poserTitre (el, titreDe (ids));
    for (const paint of new Set (ids.map ((id) => knobs[id].paint)))
      paint();
  }

  if (learning !== "")
    lancerPoll();
  else if (midiPoll !== null) {
    clearInterval (midiPoll);
    midiPoll = null;
  }
}

function lancerPoll() {
  if (midiPoll !== null) return;

  // A native side slow to answer gets one question at a time; one it has not answered after a
  // few periods is given up, so a lost answer cannot stop the poll. An answer older than the
  // last one shown is dropped.
  let posees = 0, montree = 0, poseeA = 0;
  midiPoll = setInterval (() => {
    const maintenant = performance.now();
    if (posees > montree && maintenant - poseeA < PATIENCE_MS) return;
    const n = ++posees;
    poseeA = maintenant;
    fn.midiState().then ((etat) => {
      if (n <= montree) return;
      montree = n;
      majMidi (etat);
    }, () => {});
  }, POLL_MS);
}

export function relireMidi() {
  return fn.midiState().then (majMidi, () => {});
}

// The MIDI row of the service page: "Host + devices" (0) also opens the computer's MIDI inputs,
// "Host" (1) takes MIDI from the host only.
export function poserRowMidi (row) {
  rowMidi = row;
  for (const b of row.querySelectorAll (".seg button")) {
    const devices = b.dataset.i === "0";
    b.addEventListener ("click", async () => {
      await fn.midiDevices (devices);
      peindreRowMidi (devices);
    });
  }
}

// ---- the menu --------------------------------------------------------------------------

function fermerMenu() {
  menu.classList.remove ("on");
  menu.replaceChildren();
}

function item (texte, action) {
  const el = document.createElement ("div");
  el.className = action ? "item" : "item dim";
  el.setAttribute ("role", "menuitem");
  el.textContent = texte;

  if (action)
    el.addEventListener ("click", async () => {
      fermerMenu();
      await action();
      await relireMidi();
    });

  return el;
}

// Opens the learn menu at a point of the screen for the control `el`, offering `id`, or each
// [id, label] of `cibles` for an element that stands for several parameters.
export function menuMidi (id, el, x, y, cibles) {
  const liste = Array.isArray (cibles) && cibles.length > 0 ? cibles : [[id, ""]];
  const items = [];

  for (const [cible, label] of liste) {
    const suffixe = label ? FLECHE + label : "";
    const cc = controleur (cible);
    items.push (item ("Learn MIDI CC" + suffixe, () => fn.midiLearn (cible)),
                cc >= 0 ? item ("Forget MIDI CC " + cc + suffixe, () => fn.midiForget (cible))
                        : item ("No MIDI CC" + suffixe, null));
  }

  items.push (item ("Cancel learn", el.classList.contains ("learn") ? () => fn.midiLearn ("") : null));

  menu.replaceChildren (...items);
  menu.classList.add ("on");

  // Measured once shown, then kept 6 surface pixels inside the surface, whatever its scale.
  const surface = document.querySelector (".plugin").getBoundingClientRect();
  const s = echelle();
  const taille = menu.getBoundingClientRect();
  const gauche = Math.max (6, Math.min ((x - surface.left) / s, 440 - taille.width / s - 6));
  const haut = Math.max (6, Math.min ((y - surface.top) / s, 760 - taille.height / s - 6));
  menu.style.left = gauche + "px";
  menu.style.top = haut + "px";
}

document.addEventListener ("pointerdown", (e) => {
  if (menu.classList.contains ("on") && ! menu.contains (e.target))
    fermerMenu();
}, true);

document.addEventListener ("keydown", (e) => {
  if (e.key === "Escape" && menu.classList.contains ("on"))
    fermerMenu();
});

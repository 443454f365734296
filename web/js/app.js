// Entry module: builds the controls, starts the exchange with the native side and fits the
// surface to the window.
import { etat, pc, FORME } from "./base.js";
import { knob, seg, rangee, boutonSegment, grapheFiltres } from "./controles.js";
import { relireMidi, poserRowMidi } from "./menu.js";
import { demarrer, ecrireLat } from "./panneaux.js";
import { ondes } from "./ondes.js";
import { disposition } from "./dispositions.js";

const LARGEUR = 440;
const HAUTEUR = 760;

const KNOBS = [
  { hote: "hero", id: "velmora", nom: "Velmora", hero: true, fmt: pc, def: 0.5,
    aide: "VELMORA \u2014 how far back you go. Drag up/down, Shift for fine, arrows, double-click resets to 50 %, click the value to type." },
  { hote: "row", id: "pulsation", nom: "Pulsation", fmt: pc, def: 0,
    aide: "PULSATION \u2014 a slow, irregular swell of the wet level: troughs every 8 to 20 s, never the same twice, no oscillator. 0 = none." },
  { hote: "row", id: "shimmer", nom: "Shimmer", fmt: pc, def: 0,
    aide: "SHIMMER \u2014 a loop fed back one octave up before the smear: one more register, always in key." },
  { hote: "row", id: "mix", nom: "Mix", fmt: pc, def: 1,
    aide: "MIX \u2014 dry (delayed to stay aligned) to wet." },
];

const latms = document.createElement ("span");
latms.id = "latms";

const MOTEUR = [
  { id: "latence", nom: "Latency",
    hint: [{ b: "Normal" }, " gives finer separation and uses less CPU. ", { b: "Short" },
           " is for playing live: coarser masks, more CPU. Switching pauses the audio for a moment while the engine rebuilds. ",
           latms] },
  { id: "fondu", nom: "Crossfade",
    hint: [{ b: "Continuous" }, " is the reference sound. ", { b: "Short" }, " saves about 15 % CPU."] },
  { id: "depart", nom: "Start",
    hint: [{ b: "Fade" }, ": the pad rises over about six seconds as the response fills, at the start and after any silence. ",
           { b: "Full" }, ": full level from the first second. Applies at the next start."] },
];

const MIDI = {
  id: "midi", nom: "MIDI learn",
  hint: [{ b: "Host + devices" }, " also listens to your MIDI controllers directly: the only way in Logic, which sends no MIDI to an audio effect. ",
         { b: "Host" }, " takes MIDI from the host track only (Live, Cubase), and is the default on Windows, where a plug-in that opens the MIDI inputs can take them from the DAW. Right-click a knob, or a filter handle, to learn a CC."],
};

const surface = document.querySelector (".plugin");

document.querySelector (".plate").prepend (
  ondes ({ px: 440, espacement: 7.74, opacite: 0.14, opaciteMax: 0.35, suivi: etat ("velmora") }));

for (const { hote, ...spec } of KNOBS)
  document.getElementById (hote).append (knob (spec));

document.getElementById ("filters").append (grapheFiltres());

const lignes = document.getElementById ("srow");
for (const spec of MOTEUR) {
  const row = seg (spec);
  row.dataset.tab = "engine";
  lignes.append (row);
}

const midi = rangee (MIDI);
midi.boutons.append (boutonSegment ("Host + devices", 0), boutonSegment ("Host", 1));
midi.row.dataset.tab = "midi";
lignes.append (midi.row);
poserRowMidi (midi.row);

let attente = 0;

function mettreAEchelle() {
  const style = getComputedStyle (document.body);
  const w = window.innerWidth - (parseFloat (style.paddingLeft) || 0) - (parseFloat (style.paddingRight) || 0);
  const h = window.innerHeight - (parseFloat (style.paddingTop) || 0) - (parseFloat (style.paddingBottom) || 0);

  if (! (w > 0 && h > 0)) {
    // Some web views report an empty window before their first layout.
    if (attente === 0)
      attente = requestAnimationFrame (() => { attente = 0; mettreAEchelle(); });
    return;
  }

  // A mobile container styles its wider arrangements itself; it only needs to know which one.
  if (FORME.ios)
    surface.dataset.disposition = disposition (w, h).nom;

  const s = Math.min (w / LARGEUR, h / HAUTEUR);
  surface.style.transform = "scale(" + s + ")";
}

// Nothing here waits for an answer: a native side that is slow or silent leaves the page usable.
demarrer();
relireMidi();
ecrireLat();

mettreAEchelle();
window.addEventListener ("resize", mettreAEchelle);
window.addEventListener ("pageshow", mettreAEchelle);
document.addEventListener ("visibilitychange", () => { if (! document.hidden) mettreAEchelle(); });
new ResizeObserver (mettreAEchelle).observe (document.documentElement);

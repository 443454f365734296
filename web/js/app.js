// Entry module: builds the controls, starts the exchange with the native side and fits the
// surface to the window.
import { sliderState, pc, ENVIRONMENT } from "./base.js";
import { knob, seg, settingRow, segmentButton, filterGraph } from "./controls.js";
import { readMidiState, setMidiRow } from "./menu.js";
import { startExchange, writeLatency } from "./panels.js";
import { waves } from "./waves.js";
import { layoutFor } from "./layouts.js";

const SURFACE_WIDTH = 440;
const SURFACE_HEIGHT = 760;

const KNOBS = [
  { host: "hero", id: "velmora", name: "Velmora", hero: true, fmt: pc, def: 0.5,
    help: "VELMORA \u2014 how far back you go. Drag up/down, Shift for fine, arrows, double-click resets to 50 %, click the value to type." },
  { host: "row", id: "pulsation", name: "Pulsation", fmt: pc, def: 0,
    help: "PULSATION \u2014 a slow, irregular swell of the wet level: troughs every 8 to 20 s, never the same twice, no oscillator. 0 = none." },
  { host: "row", id: "shimmer", name: "Shimmer", fmt: pc, def: 0,
    help: "SHIMMER \u2014 a loop fed back one octave up before the smear: one more register, always in key." },
  { host: "row", id: "mix", name: "Mix", fmt: pc, def: 1,
    help: "MIX \u2014 dry (delayed to stay aligned) to wet." },
];

const latms = document.createElement ("span");
latms.id = "latms";

const ENGINE_ROWS = [
  { id: "latence", name: "Latency",
    hint: [{ b: "Normal" }, " gives finer separation and uses less CPU. ", { b: "Short" },
           " is for playing live: coarser masks, more CPU. Switching pauses the audio for a moment while the engine rebuilds. ",
           latms] },
  { id: "fondu", name: "Crossfade",
    hint: [{ b: "Continuous" }, " is the reference sound. ", { b: "Short" }, " saves about 15 % CPU."] },
  { id: "depart", name: "Start",
    hint: [{ b: "Fade" }, ": the pad rises over about six seconds as the response fills, at the start and after any silence. ",
           { b: "Full" }, ": full level from the first second. Applies at the next start."] },
];

const MIDI = {
  id: "midi", name: "MIDI learn",
  hint: [{ b: "Host + devices" }, " also listens to your MIDI controllers directly: the only way in Logic, which sends no MIDI to an audio effect. ",
         { b: "Host" }, " takes MIDI from the host track only (Live, Cubase), and is the default on Windows, where a plug-in that opens the MIDI inputs can take them from the DAW. Right-click a knob, or a filter handle, to learn a CC."],
};

const surface = document.querySelector (".plugin");

document.querySelector (".plate").prepend (
  waves ({ px: 440, spacing: 7.74, opacity: 0.14, opacityMax: 0.35, follow: sliderState ("velmora") }));

for (const { host, ...spec } of KNOBS)
  document.getElementById (host).append (knob (spec));

document.getElementById ("filters").append (filterGraph());

const settingRows = document.getElementById ("srow");
for (const spec of ENGINE_ROWS) {
  const row = seg (spec);
  row.dataset.tab = "engine";
  settingRows.append (row);
}

const midi = settingRow (MIDI);
midi.buttons.append (segmentButton ("Host + devices", 0), segmentButton ("Host", 1));
midi.row.dataset.tab = "midi";
settingRows.append (midi.row);
setMidiRow (midi.row);

let pendingFrame = 0;

function fitToWindow() {
  const style = getComputedStyle (document.body);
  const w = window.innerWidth - (parseFloat (style.paddingLeft) || 0) - (parseFloat (style.paddingRight) || 0);
  const h = window.innerHeight - (parseFloat (style.paddingTop) || 0) - (parseFloat (style.paddingBottom) || 0);

  if (! (w > 0 && h > 0)) {
    // Some web views report an empty window before their first layout.
    if (pendingFrame === 0)
      pendingFrame = requestAnimationFrame (() => { pendingFrame = 0; fitToWindow(); });
    return;
  }

  // A mobile container styles its wider arrangements itself; it only needs to know which one.
  if (ENVIRONMENT.ios)
    surface.dataset.layout = layoutFor (w, h).name;

  const s = Math.min (w / SURFACE_WIDTH, h / SURFACE_HEIGHT);
  surface.style.transform = "scale(" + s + ")";
}

// Nothing here waits for an answer: a native side that is slow or silent leaves the page usable.
startExchange();
readMidiState();
writeLatency();

fitToWindow();
window.addEventListener ("resize", fitToWindow);
window.addEventListener ("pageshow", fitToWindow);
document.addEventListener ("visibilitychange", () => { if (! document.hidden) fitToWindow(); });
new ResizeObserver (fitToWindow).observe (document.documentElement);

import { Juce, FORME, fn, bascule } from "./base.js";

// Host index of the parameter under the mouse, so the host can show its automation lane.
const indexUpdater = new Juce.ControlParameterIndexUpdater ("data-parameter-index");
document.addEventListener ("mousemove", (event) => indexUpdater.handleMouseMove (event));

const objet = (v) => v && typeof v === "object" && ! Array.isArray (v) ? v : {};

// The presets as the native side last gave them: { name: { id: value } }, and the current name.
export let factory = {};
export let user = {};
export let courant = "Init";

function appliquerInit (reponse) {
  const r = objet (reponse);

  factory = objet (r.factory);
  user = objet (r.user);
  courant = typeof r.presetName === "string" && r.presetName.length > 0 ? r.presetName : "Init";
  document.getElementById ("pname").textContent = courant.toUpperCase();

  if (r.version !== undefined && r.version !== null)
    document.getElementById ("sver").textContent = "Velmora " + String (r.version);

  FORME.standalone = Boolean (r.standalone);
  document.body.classList.toggle ("standalone", FORME.standalone);

  const indices = objet (r.indices);
  for (const el of document.querySelectorAll ("[data-param]")) {
    const id = el.getAttribute ("data-param");
    if (Object.prototype.hasOwnProperty.call (indices, id))
      el.setAttribute ("data-parameter-index", String (indices[id]));
  }
}

// Tells the native side that the page runs, then shows what it answers.
export function demarrer() {
  return fn.init().then (appliquerInit);
}

// Power: on means not bypassed. The host's own bypass moves it too.
const power = document.getElementById ("pwr");
const bypass = bascule ("bypass");

function peindrePower() {
  power.classList.toggle ("on", ! bypass.getValue());
}

bypass.valueChangedEvent.addListener (peindrePower);
power.addEventListener ("click", () => {
  bypass.setValue (! bypass.getValue());
  peindrePower();
});
peindrePower();

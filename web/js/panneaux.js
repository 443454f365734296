import { Juce, FORME, fn, bascule } from "./base.js";

// Host index of the parameter under the mouse, so the host can show its automation lane.
const indexUpdater = new Juce.ControlParameterIndexUpdater ("data-parameter-index");
document.addEventListener ("mousemove", (event) => indexUpdater.handleMouseMove (event));

function appliquerInit (reponse) {
  const r = reponse && typeof reponse === "object" ? reponse : {};

  const nom = typeof r.presetName === "string" && r.presetName.length > 0 ? r.presetName : "Init";
  document.getElementById ("pname").textContent = nom.toUpperCase();

  if (r.version !== undefined && r.version !== null)
    document.getElementById ("sver").textContent = "Velmora " + String (r.version);

  FORME.standalone = Boolean (r.standalone);
  document.body.classList.toggle ("standalone", FORME.standalone);

  const indices = r.indices && typeof r.indices === "object" ? r.indices : {};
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

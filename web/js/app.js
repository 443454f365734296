// Entry module: starts the exchange with the native side and fits the surface to the window.
import "./base.js";
import { demarrer } from "./panneaux.js";

const LARGEUR = 440;
const HAUTEUR = 760;

const surface = document.querySelector (".plugin");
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

  const s = Math.min (w / LARGEUR, h / HAUTEUR);
  surface.style.transform = "scale(" + s + ")";
}

demarrer();

mettreAEchelle();
window.addEventListener ("resize", mettreAEchelle);
window.addEventListener ("pageshow", mettreAEchelle);
document.addEventListener ("visibilitychange", () => { if (! document.hidden) mettreAEchelle(); });
new ResizeObserver (mettreAEchelle).observe (document.documentElement);

// The decorative lines behind the rack: a stack of lines that lie straight and evenly spaced
// at rest and swell into crossing waves as the value they follow rises.
import { svg, clamp, normAffichee } from "./base.js";

export const REGLAGES = {
  lignes: 33,
  largeur: 527,
  amplitude: 34.25,
  espacement: 5.92,
  f0: 2.25,
  f1: 3.75,
  fade: 0.25,
};

// Phase turns over the whole stack, from the top line to the bottom one.
export const PHASE = 0.8;

const OPTIONS = {
  px: 340,
  trait: 0.7,
  encre: "var(--encre-2)",
  opacite: 0.35,
  opaciteMax: 0.85,
  courbe: 2,
  suivi: null,
  pas: 180,
};

export function ondes (spec = {}) {
  const o = { ...REGLAGES, ...OPTIONS, ...spec };
  const h = (o.lignes - 1) * o.espacement + 2 * o.amplitude;

  const el = svg ("svg", { class: "ondes", viewBox: `0 0 ${o.largeur} ${+h.toFixed (2)}`,
                           preserveAspectRatio: "xMidYMid meet", "aria-hidden": "true", width: o.px });
  const chemin = svg ("path", { fill: "none", "stroke-width": (o.trait * o.largeur / o.px).toFixed (3),
                                "stroke-linecap": "round" });
  chemin.style.stroke = o.encre;
  el.append (chemin);

  // Where each point lies along a line and how far it may swing there are the same for every
  // line and every value: worked out once, not on each redraw.
  const abscisses = [], enveloppe = [];
  for (let k = 0; k <= o.pas; ++k) {
    const u = k / o.pas;
    abscisses.push ((o.largeur * u).toFixed (2));
    enveloppe.push (clamp ((u - o.fade) / (1 - o.fade), 0, 1));
  }

  el.tracer = (a) => {
    let d = "";
    for (let i = 0; i < o.lignes; ++i) {
      const t = o.lignes > 1 ? i / (o.lignes - 1) : 0;
      const f = o.f0 + (o.f1 - o.f0) * t * a;
      const phase = 2 * Math.PI * PHASE * t * a;
      const y0 = o.amplitude + i * o.espacement;

      for (let k = 0; k <= o.pas; ++k) {
        const ampleur = a * o.amplitude * enveloppe[k];
        const y = y0 + ampleur * Math.sin (2 * Math.PI * f * (k / o.pas) + phase);
        d += (k === 0 ? "M" : "L") + abscisses[k] + " " + y.toFixed (2);
      }
    }
    chemin.setAttribute ("d", d);
    chemin.setAttribute ("opacity", (o.opacite + (o.opaciteMax - o.opacite) * Math.pow (a, o.courbe)).toFixed (4));
  };

  if (o.suivi) {
    const suivre = () => el.tracer (normAffichee (o.suivi));
    o.suivi.valueChangedEvent.addListener (suivre);
    o.suivi.propertiesChangedEvent.addListener (suivre);
    suivre();
  } else {
    el.tracer (1);
  }

  return el;
}

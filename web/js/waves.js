// The decorative lines behind the rack: a stack of lines that lie straight and evenly spaced
// at rest and swell into crossing waves as the value they follow rises.
import { svg, clamp, shownNormalised } from "./base.js";

export const SETTINGS = {
  lines: 33,
  width: 527,
  amplitude: 34.25,
  spacing: 5.92,
  f0: 2.25,
  f1: 3.75,
  fade: 0.25,
};

// Phase turns over the whole stack, from the top line to the bottom one.
export const PHASE = 0.8;

const OPTIONS = {
  px: 340,
  strokeWidth: 0.7,
  ink: "var(--ink-2)",
  opacity: 0.35,
  opacityMax: 0.85,
  curve: 2,
  follow: null,
  steps: 180,
};

export function waves (spec = {}) {
  const o = { ...SETTINGS, ...OPTIONS, ...spec };
  const h = (o.lines - 1) * o.spacing + 2 * o.amplitude;

  const el = svg ("svg", { class: "ondes", viewBox: `0 0 ${o.width} ${+h.toFixed (2)}`,
                           preserveAspectRatio: "xMidYMid meet", "aria-hidden": "true", width: o.px });
  const path = svg ("path", { fill: "none", "stroke-width": (o.strokeWidth * o.width / o.px).toFixed (3),
                                "stroke-linecap": "round" });
  path.style.stroke = o.ink;
  el.append (path);

  // Where each point lies along a line and how far it may swing there are the same for every
  // line and every value: worked out once, not on each redraw.
  const xs = [], envelope = [];
  for (let k = 0; k <= o.steps; ++k) {
    const u = k / o.steps;
    xs.push ((o.width * u).toFixed (2));
    envelope.push (clamp ((u - o.fade) / (1 - o.fade), 0, 1));
  }

  el.draw = (a) => {
    let d = "";
    for (let i = 0; i < o.lines; ++i) {
      const t = o.lines > 1 ? i / (o.lines - 1) : 0;
      const f = o.f0 + (o.f1 - o.f0) * t * a;
      const phase = 2 * Math.PI * PHASE * t * a;
      const y0 = o.amplitude + i * o.spacing;

      for (let k = 0; k <= o.steps; ++k) {
        const swing = a * o.amplitude * envelope[k];
        const y = y0 + swing * Math.sin (2 * Math.PI * f * (k / o.steps) + phase);
        d += (k === 0 ? "M" : "L") + xs[k] + " " + y.toFixed (2);
      }
    }
    path.setAttribute ("d", d);
    path.setAttribute ("opacity", (o.opacity + (o.opacityMax - o.opacity) * Math.pow (a, o.curve)).toFixed (4));
  };

  if (o.follow) {
    const followValue = () => el.draw (shownNormalised (o.follow));
    o.follow.valueChangedEvent.addListener (followValue);
    o.follow.propertiesChangedEvent.addListener (followValue);
    followValue();
  } else {
    el.draw (1);
  }

  return el;
}

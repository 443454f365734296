// The controls bound to the host parameters: knobs, segment controls and the filter graph.
// Each holds the bridge's state for its parameter and redraws from it on every event, so host
// automation, presets and MIDI show up without extra work; a gesture on the page becomes a
// begin/end gesture towards the host.
import { A0, A1, C, pc, pol, arc, clamp, sliderState, toggleState, choiceState, normalisedFromScaled, shownNormalised,
         knobs, svg, onNativeEvent, focusByKeyboard } from "./base.js";
import { openMidiMenu } from "./menu.js";

const DASH = "\u2014";
// What a control shows in place of its value while it waits for a MIDI controller to learn.
const LEARNING_TEXT = "MIDI\u2026";

const makeElement = (tag, className, content) => {
  const el = document.createElement (tag);
  if (className) el.className = className;
  if (content !== undefined) el.textContent = content;
  return el;
};

// ---- knob ------------------------------------------------------------------------------

// Normalised change per pixel of vertical drag, and per key. A drag counts the pointer's own
// pixels, whatever the surface's scale on screen.
const STEP_PER_PIXEL = 0.006;
const FINE_STEP_PER_PIXEL = 0.0012;
const HERO_FACTOR = 0.6;

const up = (n, fine) => n + (fine ? 0.002 : 0.02);
const down = (n, fine) => n - (fine ? 0.002 : 0.02);

const KEY_STEPS = {
  ArrowUp: up,
  ArrowRight: up,
  ArrowDown: down,
  ArrowLeft: down,
  PageUp: (n) => n + 0.1,
  PageDown: (n) => n - 0.1,
  Home: () => 0,
  End: () => 1,
};

// The decorations around the small knobs' dials, one per parameter.
const GLYPHS = {
  pulsation (g) {
    for (const [r, halfOpening] of [[35.5, 24], [38.5, 17], [41, 10]])
      for (const centre of [-90, 90])
        g.append (svg ("path", { d: arc (centre - halfOpening, centre + halfOpening, r), "stroke-width": 1.2, opacity: 0.85 }));
  },
  shimmer (g) {
    for (let i = -4; i <= 4; ++i) {
      const [x0, y0] = pol (i * 11, 33);
      const [x1, y1] = pol (i * 11, 33 + (i % 2 === 0 ? 9 : 5));
      g.append (svg ("line", { x1: x0.toFixed (2), y1: y0.toFixed (2), x2: x1.toFixed (2), y2: y1.toFixed (2),
                               "stroke-width": 1.2, opacity: 0.85 }));
    }
  },
  mix (g) {
    g.append (svg ("path", { d: arc (-135, -45, 34), "stroke-width": 1.1, opacity: 0.8 }));
    g.append (svg ("path", { d: arc (45, 135, 34), "stroke-width": 1.1, opacity: 0.8, "stroke-dasharray": "2 2.5" }));
  },
};

// Offset of the pointer's recessed shadow: the light comes from the upper left and stays there
// while the pointer turns.
function pointerShadowOffset (angle) {
  const a = angle * Math.PI / 180;
  const lx = -0.6 * Math.cos (a) - 0.8 * Math.sin (a);
  const ly = 0.6 * Math.sin (a) - 0.8 * Math.cos (a);
  return [(-0.5 * lx).toFixed (3), (-0.5 * ly).toFixed (3)];
}

// One whole gesture that sets a slider: what a key press, a double-click or a typed value does.
function gesture (state, n) {
  state.sliderDragStarted();
  state.setNormalisedValue (clamp (n, 0, 1));
  state.sliderDragEnded();
}

// The dial: a face (ticks, or track, value arc and glyph) under a cap that casts its own shadow
// and carries the pointer.
function drawDial (id, hero) {
  const R = hero ? 33 : 31;
  const rc = hero ? 28.2 : 23;

  const dial = makeElement ("div", "dial");
  dial.tabIndex = 0;
  dial.setAttribute ("role", "slider");
  dial.setAttribute ("aria-valuemin", "0");
  dial.setAttribute ("aria-valuemax", "100");

  const face = svg ("svg", { class: "face", viewBox: "0 0 74 74", "aria-hidden": "true" });
  const cap = svg ("svg", { class: "cap", viewBox: "0 0 74 74", "aria-hidden": "true" });
  dial.append (face, cap);

  const parts = { dial, R, ticks: [], value: null };

  if (hero) {
    for (let i = 0; i < 60; ++i) {
      const angle = A0 + (i + 0.5) * (A1 - A0) / 60;
      const [x0, y0] = pol (angle, R - 1.6);
      const [x1, y1] = pol (angle, R + 1.6);
      const tick = svg ("line", { class: "tick", x1: x0.toFixed (2), y1: y0.toFixed (2), x2: x1.toFixed (2), y2: y1.toFixed (2) });
      parts.ticks.push (tick);
      face.append (tick);
    }
  } else {
    const glyph = svg ("g", { class: "glyph" });
    if (GLYPHS[id]) GLYPHS[id] (glyph);
    parts.value = svg ("path", { class: "value" });
    face.append (glyph, svg ("path", { class: "track", d: arc (A0, A1, R) }), parts.value);
  }

  // Ids inside the page are shared by every SVG: each knob's own carry its parameter id.
  const capClipId = "cap-" + id, pointerClipId = "cur-" + id, grooveId = "creux-" + id;
  const pointer = { x: 35.9, y: C - rc + 1.9, width: 2.2, height: 8.2, rx: 1.1 };

  const capClip = svg ("clipPath", { id: capClipId });
  capClip.append (svg ("circle", { cx: C, cy: C, r: rc }));
  const capsule = svg ("clipPath", { id: pointerClipId });
  capsule.append (svg ("rect", pointer));

  // The pointer sits in a groove: its own outline, offset away from the light and blurred, is
  // cut out of it and darkened.
  const filter = svg ("filter", { id: grooveId, x: "-100%", y: "-100%", width: "300%", height: "300%" });
  parts.shadowOffset = svg ("feOffset", { in: "SourceAlpha", dx: 0, dy: 0, result: "offset" });
  filter.append (parts.shadowOffset,
                 svg ("feGaussianBlur", { in: "offset", stdDeviation: 0.28, result: "blurred" }),
                 svg ("feComposite", { in: "SourceAlpha", in2: "blurred", operator: "out", result: "edge" }),
                 svg ("feFlood", { "flood-color": "#000", "flood-opacity": 0.38 }),
                 svg ("feComposite", { in2: "edge", operator: "in" }));
  const defs = svg ("defs");
  defs.append (capClip, capsule, filter);

  const side = 2 * rc + 8;
  parts.rotation = svg ("g", { class: "rot" });
  parts.rotation.append (
    svg ("rect", { x: C - side / 2, y: C - side / 2, width: side, height: side, filter: "url(#capGrain)",
                   style: "mix-blend-mode: overlay", opacity: 0.7 }),
    svg ("rect", { ...pointer, class: "pointer" }),
    svg ("rect", { x: pointer.x - 1, y: pointer.y - 1, width: pointer.width + 2, height: pointer.height + 2,
                   filter: "url(#curGrain)", "clip-path": `url(#${pointerClipId})`, style: "mix-blend-mode: overlay", opacity: 0.9 }),
    svg ("rect", { ...pointer, fill: "#000", filter: `url(#${grooveId})` }));

  const inside = svg ("g", { "clip-path": `url(#${capClipId})` });
  inside.append (svg ("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)" }), parts.rotation);

  cap.append (defs,
                svg ("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)" }),
                inside,
                svg ("ellipse", { cx: C - 0.22 * rc, cy: C - 0.38 * rc, rx: 0.5 * rc, ry: 0.3 * rc,
                                  fill: "#fff", opacity: 0.05, filter: "url(#doux)" }),
                svg ("circle", { class: "rim", cx: C, cy: C, r: rc - 0.35 }));
  return parts;
}

export function knob ({ id, name, hero = false, fmt, def, help = "" }) {
  const state = sliderState (id);
  const el = makeElement ("div", hero ? "knob hero" : "knob");
  el.setAttribute ("data-param", id);
  el.title = help;

  const parts = drawDial (id, hero);
  const { dial } = parts;
  dial.setAttribute ("aria-label", name);

  const txt = makeElement ("div", "knob-val", DASH);
  el.append (dial, makeElement ("div", "knob-name", name), txt);

  function paint() {
    const n = shownNormalised (state);
    const a = A0 + (A1 - A0) * n;

    if (hero) {
      const lit = Math.round (60 * n);
      parts.ticks.forEach ((t, i) => t.classList.toggle ("on", i < lit));
    } else {
      parts.value.setAttribute ("d", n > 0.004 ? arc (A0, a, parts.R) : "");
    }

    parts.rotation.setAttribute ("transform", `rotate(${a.toFixed (2)} ${C} ${C})`);
    const [dx, dy] = pointerShadowOffset (a);
    parts.shadowOffset.setAttribute ("dx", dx);
    parts.shadowOffset.setAttribute ("dy", dy);

    const v = state.getScaledValue();
    const shown = typeof v === "number" && Number.isFinite (v) ? fmt (v) : DASH;
    txt.textContent = el.classList.contains ("learn") ? LEARNING_TEXT : shown;
    dial.setAttribute ("aria-valuenow", String (Math.round (100 * n)));
    dial.setAttribute ("aria-valuetext", shown);
  }

  // Drag: the value follows the pointer's height from where it was pressed, upwards increasing.
  let drag = null;

  function endDrag() {
    if (! drag) return;
    const { pointerId } = drag;
    drag = null;
    if (dial.hasPointerCapture (pointerId)) dial.releasePointerCapture (pointerId);
    state.sliderDragEnded();
  }

  dial.addEventListener ("pointerdown", (e) => {
    if (e.button !== 0 || drag) return;
    dial.setPointerCapture (e.pointerId);
    drag = { pointerId: e.pointerId, y: e.clientY, n: shownNormalised (state) };
    state.sliderDragStarted();
  });

  dial.addEventListener ("pointermove", (e) => {
    if (! drag || e.pointerId !== drag.pointerId) return;
    const k = (e.shiftKey ? FINE_STEP_PER_PIXEL : STEP_PER_PIXEL) * (hero ? HERO_FACTOR : 1);
    state.setNormalisedValue (clamp (drag.n + (drag.y - e.clientY) * k, 0, 1));
    paint();
  });

  const release = (e) => {
    if (! drag || e.pointerId !== drag.pointerId) return;
    endDrag();
    dial.blur();
  };
  dial.addEventListener ("pointerup", release);
  dial.addEventListener ("pointercancel", release);
  dial.addEventListener ("lostpointercapture", release);

  dial.addEventListener ("keydown", (e) => {
    const step = KEY_STEPS[e.key];
    if (! step) return;
    e.preventDefault();
    gesture (state, step (shownNormalised (state), e.shiftKey));
    paint();
  });

  dial.addEventListener ("dblclick", () => {
    gesture (state, normalisedFromScaled (state, def));
    paint();
  });

  el.addEventListener ("contextmenu", (e) => {
    e.preventDefault();
    endDrag();
    openMidiMenu (id, el, e.clientX, e.clientY);
  });

  txt.addEventListener ("click", () => typeValue (state, fmt, txt, dial, paint));

  state.valueChangedEvent.addListener (paint);
  state.propertiesChangedEvent.addListener (paint);
  paint();

  knobs[id] = { el, txt, name, help, paint };
  return el;
}

// Typing a value: the value text turns into a field holding the value in the unit shown. The
// field takes the text's place and height, so nothing else on the plate moves while it is open.
// An entry the keyboard ends (Enter, Escape) gives the keyboard back to the dial; one ended by a
// click elsewhere leaves the focus where the click put it, so the next key press cannot move the
// knob unseen.
function typeValue (state, fmt, txt, dial, paint) {
  const percent = fmt === pc;
  const v = state.getScaledValue();
  const field = document.createElement ("input");
  field.type = "text";
  field.className = "valedit";
  field.spellcheck = false;
  field.autocomplete = "off";
  field.value = Number.isFinite (v) ? (percent ? String (Math.round (100 * v)) : v.toFixed (2)) : "";
  field.style.height = txt.offsetHeight + "px";

  let finished = false;
  const finish = (keep, giveFocusBack) => {
    if (finished) return;
    finished = true;

    if (keep) {
      const typed = field.value;
      // A blank field is no value: committing it must not set 0.
      if (typed.trim() !== "") {
        let x = Number (typed.replace (",", ".").replace ("%", "").trim());
        if (Number.isFinite (x)) {
          if (percent) x /= 100;
          gesture (state, normalisedFromScaled (state, x));
        }
      }
    }

    field.replaceWith (txt);
    paint();
    if (giveFocusBack) focusByKeyboard (dial);
  };

  field.addEventListener ("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") { e.preventDefault(); finish (true, true); }
    else if (e.key === "Escape") { e.preventDefault(); finish (false, true); }
  });
  field.addEventListener ("blur", () => finish (true, false));

  txt.replaceWith (field);
  field.focus();
  field.select();
}

// ---- segment control -------------------------------------------------------------------

// A hint is a list of pieces: plain texts, { b: "bold words" } or ready-made elements.
function fillHint (el, pieces) {
  for (const m of pieces) {
    if (typeof m === "string") el.append (m);
    else if (m instanceof Node) el.append (m);
    else if (m && typeof m.b === "string") el.append (makeElement ("b", "", m.b));
  }
}

// A row of the service page: its caption, a segment control at the right and the hint under both.
export function settingRow ({ id, name, hint = [] }) {
  const row = makeElement ("div", "srow");
  row.setAttribute ("data-param", id);

  const buttons = makeElement ("div", "seg");
  const hintElement = makeElement ("span", "seg-hint");
  fillHint (hintElement, hint);
  row.append (makeElement ("span", "seg-cap", name), buttons, hintElement);
  return { row, buttons };
}

export function segmentButton (name, i) {
  const b = makeElement ("button", "", name);
  b.type = "button";
  b.dataset.i = String (i);
  return b;
}

export function seg (spec) {
  const state = choiceState (spec.id);
  const { row, buttons } = settingRow (spec);

  function paint() {
    const i = state.getChoiceIndex();
    for (const b of buttons.children)
      b.classList.toggle ("on", Number (b.dataset.i) === i);
  }

  function build() {
    const names = Array.isArray (state.properties && state.properties.choices) ? state.properties.choices : [];
    buttons.replaceChildren (...names.map ((c, i) => {
      const b = segmentButton (String (c), i);
      b.addEventListener ("click", () => { state.setChoiceIndex (i); paint(); });
      return b;
    }));
    paint();
  }

  state.valueChangedEvent.addListener (paint);
  state.propertiesChangedEvent.addListener (build);
  build();
  return row;
}

// ---- filter graph ----------------------------------------------------------------------

const W = 340, H = 104;
// The frame's corner radius, as the stylesheet draws it.
const FRAME_RADIUS = 7;
const FMIN = 20, FMAX = 20000;
const DBMIN = -24, DBMAX = 3;
const POINTS = 170;
// The spectrum's level axis (dBFS), how strongly it is drawn and how long it stays without a frame.
const SPECTRUM_MIN = -78, SPECTRUM_MAX = -6;
const SPECTRUM_OPACITY = 0.16;
const SPECTRUM_FADE_MS = 400;
// How far the pointer may move sideways, in its own pixels, and still make a click.
const CLICK_SLOP = 4;

const xOfFrequency = (f) => Math.log (f / FMIN) / Math.log (FMAX / FMIN) * W;
const frequencyOfX = (px) => FMIN * Math.pow (FMAX / FMIN, clamp (px / W, 0, 1));
const yOfDb = (db) => H - (clamp (db, DBMIN, DBMAX) - DBMIN) / (DBMAX - DBMIN) * H;

// The frequencies the response curve is worked out at, evenly spaced on the drawing, with their x.
const CURVE_GRID = Array.from ({ length: POINTS + 1 }, (_, i) => {
  const f = FMIN * Math.pow (FMAX / FMIN, i / POINTS);
  return [f, xOfFrequency (f)];
});

const isValidFrequency = (fc) => typeof fc === "number" && Number.isFinite (fc) && fc > 0;

function frequencyText (f) {
  if (typeof f !== "number" || ! Number.isFinite (f)) return DASH;
  if (f < 1000) return Math.round (f) + " Hz";
  return (f / 1000).toFixed (f < 10000 ? 2 : 1) + " kHz";
}

const FILTERS = [
  { freq: "lowcuthz", on: "lowcuton", className: "vlo", frequencyName: "Low cut frequency", switchName: "Low cut on/off",
    offText: "low cut off", gain: (f, fc) => { const r = Math.pow (f / fc, 4); return Math.log10 (r / (1 + r)); } },
  { freq: "highcuthz", on: "highcuton", className: "vhi", frequencyName: "High cut frequency", switchName: "High cut on/off",
    offText: "high cut off", gain: (f, fc) => Math.log10 (1 / (1 + Math.pow (f / fc, 4))) },
];

export function filterGraph() {
  const el = makeElement ("div", "graph");
  const frame = makeElement ("div", "frame");
  frame.title = "WET FILTERS \u2014 drag a handle to set its frequency, click it to switch that filter on or off. "
              + "They shape the wet signal only, 12 dB/oct; the dry is untouched, and off costs nothing at all.";

  const drawing = svg ("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none", width: W, height: H });
  const grid = svg ("g", { class: "grid" });
  for (const f of [100, 1000, 10000]) {
    const x = xOfFrequency (f).toFixed (1);
    grid.append (svg ("line", { x1: x, y1: 0, x2: x, y2: H }));
  }
  grid.append (svg ("line", { x1: 0, y1: yOfDb (0).toFixed (1), x2: W, y2: yOfDb (0).toFixed (1), "stroke-dasharray": "2 3" }));

  const spectrum = svg ("path", { class: "spectrum" });
  const band = svg ("path", { class: "band" });
  const curve = svg ("path", { class: "curve" });

  // The drawing keeps inside the frame's rounded corners; the handles are drawn whole over its
  // edges, where the lowest and highest frequencies put them.
  const frameClip = svg ("clipPath", { id: "cadre-filtres" });
  frameClip.append (svg ("rect", { width: W, height: H, rx: FRAME_RADIUS }));
  const defs = svg ("defs");
  defs.append (frameClip);
  const plot = svg ("g", { "clip-path": "url(#cadre-filtres)" });
  plot.append (grid, spectrum, band, curve);
  drawing.append (defs, plot);

  const valueLine = makeElement ("div", "vline");
  const filters = FILTERS.map ((f) => {
    const handle = svg ("g", { class: "handle", "data-param": f.on });
    const halo = svg ("circle", { class: "halo", r: 11 });
    const point = svg ("circle", { class: "point", r: 5.5 });
    handle.append (halo, point);
    drawing.append (handle);
    const value = makeElement ("span", f.className);
    value.setAttribute ("data-param", f.freq);
    return { ...f, handle, halo, point, value, sliderState: sliderState (f.freq), toggleState: toggleState (f.on) };
  });
  valueLine.append (filters[0].value, makeElement ("span", "caption", "wet filters"), filters[1].value);

  frame.append (drawing);
  el.append (frame, valueLine);

  const frequencyOf = (f) => f.sliderState.getScaledValue();
  const isOn = (f) => Boolean (f.toggleState.getValue());
  // Where a filter's handle stands across the drawing.
  const handleX = (f) => isValidFrequency (frequencyOf (f)) ? clamp (xOfFrequency (frequencyOf (f)), 0, W) : 0;

  function paint() {
    const active = filters.map ((f) => isOn (f) && isValidFrequency (frequencyOf (f)) ? frequencyOf (f) : 0);

    const points = CURVE_GRID.map (([f, x]) => {
      let p = 0;
      filters.forEach ((filter, k) => { if (active[k]) p += filter.gain (f, active[k]); });
      return [x, yOfDb (10 * p)];
    });

    const trace = points.map (([x, y]) => `${x.toFixed (1)},${y.toFixed (1)}`).join ("L");
    curve.setAttribute ("d", "M" + trace);
    band.setAttribute ("d", `M0,${H}L${trace}L${W},${H}Z`);
    curve.setAttribute ("opacity", filters.some (isOn) ? 1 : 0.3);

    for (const f of filters) {
      const x = handleX (f);
      const i = clamp (Math.round (x / W * POINTS), 0, POINTS);
      f.handle.setAttribute ("transform", `translate(${x.toFixed (1)} ${points[i][1].toFixed (1)})`);
      f.handle.classList.toggle ("on", isOn (f));
      f.value.textContent = f.handle.classList.contains ("learn") ? LEARNING_TEXT
                           : isOn (f) ? frequencyText (frequencyOf (f)) : f.offText;
      f.value.classList.toggle ("off", ! isOn (f));
    }
  }

  // Pointer position in drawing units: the frame's on-screen size already carries the page's scale.
  const xInFrame = (e) => {
    const r = frame.getBoundingClientRect();
    return r.width > 0 ? (e.clientX - r.left) * W / r.width : 0;
  };

  const nearest = (x) => {
    const d = filters.map ((f) => Math.abs (x - handleX (f)));
    return d[1] < d[0] ? filters[1] : filters[0];
  };

  let drag = null;

  function endDrag (toggle) {
    if (! drag) return;
    const { filter, pointerId, moved, wasOn } = drag;
    drag = null;
    if (frame.hasPointerCapture (pointerId)) frame.releasePointerCapture (pointerId);

    if (toggle) {
      if (! moved) filter.toggleState.setValue (! isOn (filter));
      else if (! wasOn) filter.toggleState.setValue (true);
    }

    filter.sliderState.sliderDragEnded();
    filter.handle.classList.remove ("drag");
    paint();
  }

  frame.addEventListener ("pointerdown", (e) => {
    if (e.button !== 0 || drag) return;
    e.preventDefault();
    const filter = nearest (xInFrame (e));
    frame.setPointerCapture (e.pointerId);
    drag = { filter, pointerId: e.pointerId, x: e.clientX, moved: false, wasOn: isOn (filter) };
    filter.sliderState.sliderDragStarted();
    filter.handle.classList.add ("drag");
  });

  frame.addEventListener ("pointermove", (e) => {
    if (! drag || e.pointerId !== drag.pointerId) return;
    if (! drag.moved && Math.abs (e.clientX - drag.x) <= CLICK_SLOP) return;
    drag.moved = true;
    const { sliderState: state } = drag.filter;
    state.setNormalisedValue (normalisedFromScaled (state, frequencyOfX (xInFrame (e))));
    paint();
  });

  frame.addEventListener ("pointerup", (e) => {
    if (drag && e.pointerId === drag.pointerId) endDrag (true);
  });
  for (const type of ["pointercancel", "lostpointercapture"])
    frame.addEventListener (type, (e) => {
      if (drag && e.pointerId === drag.pointerId) endDrag (false);
    });

  frame.addEventListener ("contextmenu", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const filter = drag ? drag.filter : nearest (xInFrame (e));
    endDrag (false);
    openMidiMenu (filter.freq, filter.handle, e.clientX, e.clientY,
              [[filter.freq, filter.frequencyName], [filter.on, filter.switchName]]);
  });

  // The live spectrum of the wet signal: one frame every few tens of milliseconds while the
  // plug-in has sound to show. It fades out once the frames stop.
  // The bands' x stay the same from one frame to the next while their count does.
  let fadeTimer = 0;
  let xs = [];
  el.drawSpectrum = (levels) => {
    if (! Array.isArray (levels) || levels.length === 0) return;

    const n = levels.length;
    if (xs.length !== n)
      xs = levels.map ((_, i) => ((i + 0.5) / n * W).toFixed (1));

    const points = levels.map ((v, i) => {
      const db = typeof v === "number" && Number.isFinite (v) ? clamp (v, SPECTRUM_MIN, SPECTRUM_MAX) : SPECTRUM_MIN;
      const y = H - (db - SPECTRUM_MIN) / (SPECTRUM_MAX - SPECTRUM_MIN) * H;
      return `${xs[i]},${y.toFixed (1)}`;
    });
    spectrum.setAttribute ("d", `M0,${H}L${points.join ("L")}L${W},${H}Z`);

    spectrum.style.opacity = String (SPECTRUM_OPACITY);
    clearTimeout (fadeTimer);
    fadeTimer = setTimeout (() => { spectrum.style.opacity = "0"; }, SPECTRUM_FADE_MS);
  };
  onNativeEvent ("velmoraSpectre", el.drawSpectrum);

  for (const f of filters) {
    f.sliderState.valueChangedEvent.addListener (paint);
    f.sliderState.propertiesChangedEvent.addListener (paint);
    f.toggleState.valueChangedEvent.addListener (paint);
    knobs[f.freq] = { el: f.handle, txt: f.value, name: f.frequencyName, help: "", paint: paint };
    knobs[f.on] = { el: f.handle, txt: f.value, name: f.switchName, help: "", paint: paint };
  }

  paint();
  return el;
}

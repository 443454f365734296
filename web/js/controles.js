// The controls bound to the host parameters: knobs, segment controls and the filter graph.
// Each holds the bridge's state for its parameter and redraws from it on every event, so host
// automation, presets and MIDI show up without extra work; a gesture on the page becomes a
// begin/end gesture towards the host.
import { A0, A1, C, pc, pol, arc, clamp, etat, bascule, choix, normDepuisScalee, normAffichee,
         knobs, svg, surEvenement, focusClavier } from "./base.js";
import { menuMidi } from "./menu.js";

const TIRET = "\u2014";
// What a control shows in place of its value while it waits for a MIDI controller to learn.
const APPRENTISSAGE = "MIDI\u2026";

const texte = (tag, classe, contenu) => {
  const el = document.createElement (tag);
  if (classe) el.className = classe;
  if (contenu !== undefined) el.textContent = contenu;
  return el;
};

// ---- knob ------------------------------------------------------------------------------

// Normalised change per pixel of vertical drag, and per key. A drag counts the pointer's own
// pixels, whatever the surface's scale on screen.
const PAS_PIXEL = 0.006;
const PAS_PIXEL_FIN = 0.0012;
const FACTEUR_HERO = 0.6;

const plus = (n, fin) => n + (fin ? 0.002 : 0.02);
const moins = (n, fin) => n - (fin ? 0.002 : 0.02);

const TOUCHES = {
  ArrowUp: plus,
  ArrowRight: plus,
  ArrowDown: moins,
  ArrowLeft: moins,
  PageUp: (n) => n + 0.1,
  PageDown: (n) => n - 0.1,
  Home: () => 0,
  End: () => 1,
};

// The decorations around the small knobs' dials, one per parameter.
const GLYPHES = {
  pulsation (g) {
    for (const [r, demi] of [[35.5, 24], [38.5, 17], [41, 10]])
      for (const centre of [-90, 90])
        g.append (svg ("path", { d: arc (centre - demi, centre + demi, r), "stroke-width": 1.2, opacity: 0.85 }));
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
function ombrePointeur (angle) {
  const a = angle * Math.PI / 180;
  const lx = -0.6 * Math.cos (a) - 0.8 * Math.sin (a);
  const ly = 0.6 * Math.sin (a) - 0.8 * Math.cos (a);
  return [(-0.5 * lx).toFixed (3), (-0.5 * ly).toFixed (3)];
}

// One whole gesture that sets a slider: what a key press, a double-click or a typed value does.
function geste (state, n) {
  state.sliderDragStarted();
  state.setNormalisedValue (clamp (n, 0, 1));
  state.sliderDragEnded();
}

// The dial: a face (ticks, or track, value arc and glyph) under a cap that casts its own shadow
// and carries the pointer.
function dessinerCadran (id, hero) {
  const R = hero ? 33 : 31;
  const rc = hero ? 28.2 : 23;

  const dial = texte ("div", "dial");
  dial.tabIndex = 0;
  dial.setAttribute ("role", "slider");
  dial.setAttribute ("aria-valuemin", "0");
  dial.setAttribute ("aria-valuemax", "100");

  const face = svg ("svg", { class: "face", viewBox: "0 0 74 74", "aria-hidden": "true" });
  const capot = svg ("svg", { class: "cap", viewBox: "0 0 74 74", "aria-hidden": "true" });
  dial.append (face, capot);

  const parts = { dial, R, ticks: [], valeur: null };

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
    const glyphe = svg ("g", { class: "glyph" });
    if (GLYPHES[id]) GLYPHES[id] (glyphe);
    parts.valeur = svg ("path", { class: "value" });
    face.append (glyphe, svg ("path", { class: "track", d: arc (A0, A1, R) }), parts.valeur);
  }

  // Ids inside the page are shared by every SVG: each knob's own carry its parameter id.
  const clipCap = "cap-" + id, clipCurseur = "cur-" + id, creux = "creux-" + id;
  const curseur = { x: 35.9, y: C - rc + 1.9, width: 2.2, height: 8.2, rx: 1.1 };

  const cercle = svg ("clipPath", { id: clipCap });
  cercle.append (svg ("circle", { cx: C, cy: C, r: rc }));
  const capsule = svg ("clipPath", { id: clipCurseur });
  capsule.append (svg ("rect", curseur));

  // The pointer sits in a groove: its own outline, offset away from the light and blurred, is
  // cut out of it and darkened.
  const filtre = svg ("filter", { id: creux, x: "-100%", y: "-100%", width: "300%", height: "300%" });
  parts.decalage = svg ("feOffset", { in: "SourceAlpha", dx: 0, dy: 0, result: "decale" });
  filtre.append (parts.decalage,
                 svg ("feGaussianBlur", { in: "decale", stdDeviation: 0.28, result: "flou" }),
                 svg ("feComposite", { in: "SourceAlpha", in2: "flou", operator: "out", result: "bord" }),
                 svg ("feFlood", { "flood-color": "#000", "flood-opacity": 0.38 }),
                 svg ("feComposite", { in2: "bord", operator: "in" }));
  const defs = svg ("defs");
  defs.append (cercle, capsule, filtre);

  const cote = 2 * rc + 8;
  parts.rotation = svg ("g", { class: "rot" });
  parts.rotation.append (
    svg ("rect", { x: C - cote / 2, y: C - cote / 2, width: cote, height: cote, filter: "url(#capGrain)",
                   style: "mix-blend-mode: overlay", opacity: 0.7 }),
    svg ("rect", { ...curseur, class: "pointer" }),
    svg ("rect", { x: curseur.x - 1, y: curseur.y - 1, width: curseur.width + 2, height: curseur.height + 2,
                   filter: "url(#curGrain)", "clip-path": `url(#${clipCurseur})`, style: "mix-blend-mode: overlay", opacity: 0.9 }),
    svg ("rect", { ...curseur, fill: "#000", filter: `url(#${creux})` }));

  const dedans = svg ("g", { "clip-path": `url(#${clipCap})` });
  dedans.append (svg ("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)" }), parts.rotation);

  capot.append (defs,
                svg ("circle", { cx: C, cy: C, r: rc, fill: "url(#capG)" }),
                dedans,
                svg ("ellipse", { cx: C - 0.22 * rc, cy: C - 0.38 * rc, rx: 0.5 * rc, ry: 0.3 * rc,
                                  fill: "#fff", opacity: 0.05, filter: "url(#doux)" }),
                svg ("circle", { class: "rim", cx: C, cy: C, r: rc - 0.35 }));
  return parts;
}

export function knob ({ id, nom, hero = false, fmt, def, aide = "" }) {
  const state = etat (id);
  const el = texte ("div", hero ? "knob hero" : "knob");
  el.setAttribute ("data-param", id);
  el.title = aide;

  const parts = dessinerCadran (id, hero);
  const { dial } = parts;
  dial.setAttribute ("aria-label", nom);

  const txt = texte ("div", "knob-val", TIRET);
  el.append (dial, texte ("div", "knob-name", nom), txt);

  function paint() {
    const n = normAffichee (state);
    const a = A0 + (A1 - A0) * n;

    if (hero) {
      const allumes = Math.round (60 * n);
      parts.ticks.forEach ((t, i) => t.classList.toggle ("on", i < allumes));
    } else {
      parts.valeur.setAttribute ("d", n > 0.004 ? arc (A0, a, parts.R) : "");
    }

    parts.rotation.setAttribute ("transform", `rotate(${a.toFixed (2)} ${C} ${C})`);
    const [dx, dy] = ombrePointeur (a);
    parts.decalage.setAttribute ("dx", dx);
    parts.decalage.setAttribute ("dy", dy);

    const v = state.getScaledValue();
    const affiche = typeof v === "number" && Number.isFinite (v) ? fmt (v) : TIRET;
    txt.textContent = el.classList.contains ("learn") ? APPRENTISSAGE : affiche;
    dial.setAttribute ("aria-valuenow", String (Math.round (100 * n)));
    dial.setAttribute ("aria-valuetext", affiche);
  }

  // Drag: the value follows the pointer's height from where it was pressed, upwards increasing.
  let glisse = null;

  function finGlisse() {
    if (! glisse) return;
    const { pointeur } = glisse;
    glisse = null;
    if (dial.hasPointerCapture (pointeur)) dial.releasePointerCapture (pointeur);
    state.sliderDragEnded();
  }

  dial.addEventListener ("pointerdown", (e) => {
    if (e.button !== 0 || glisse) return;
    dial.setPointerCapture (e.pointerId);
    glisse = { pointeur: e.pointerId, y: e.clientY, n: normAffichee (state) };
    state.sliderDragStarted();
  });

  dial.addEventListener ("pointermove", (e) => {
    if (! glisse || e.pointerId !== glisse.pointeur) return;
    const k = (e.shiftKey ? PAS_PIXEL_FIN : PAS_PIXEL) * (hero ? FACTEUR_HERO : 1);
    state.setNormalisedValue (clamp (glisse.n + (glisse.y - e.clientY) * k, 0, 1));
    paint();
  });

  const relache = (e) => {
    if (! glisse || e.pointerId !== glisse.pointeur) return;
    finGlisse();
    dial.blur();
  };
  dial.addEventListener ("pointerup", relache);
  dial.addEventListener ("pointercancel", relache);
  dial.addEventListener ("lostpointercapture", relache);

  dial.addEventListener ("keydown", (e) => {
    const pas = TOUCHES[e.key];
    if (! pas) return;
    e.preventDefault();
    geste (state, pas (normAffichee (state), e.shiftKey));
    paint();
  });

  dial.addEventListener ("dblclick", () => {
    geste (state, normDepuisScalee (state, def));
    paint();
  });

  el.addEventListener ("contextmenu", (e) => {
    e.preventDefault();
    finGlisse();
    menuMidi (id, el, e.clientX, e.clientY);
  });

  txt.addEventListener ("click", () => saisirValeur (state, fmt, txt, dial, paint));

  state.valueChangedEvent.addListener (paint);
  state.propertiesChangedEvent.addListener (paint);
  paint();

  knobs[id] = { el, txt, nom, aide, paint };
  return el;
}

// Typing a value: the value text turns into a field holding the value in the unit shown. The
// field takes the text's place and height, so nothing else on the plate moves while it is open.
// An entry the keyboard ends (Enter, Escape) gives the keyboard back to the dial; one ended by a
// click elsewhere leaves the focus where the click put it, so the next key press cannot move the
// knob unseen.
function saisirValeur (state, fmt, txt, dial, paint) {
  const pourcent = fmt === pc;
  const v = state.getScaledValue();
  const champ = document.createElement ("input");
  champ.type = "text";
  champ.className = "valedit";
  champ.spellcheck = false;
  champ.autocomplete = "off";
  champ.value = Number.isFinite (v) ? (pourcent ? String (Math.round (100 * v)) : v.toFixed (2)) : "";
  champ.style.height = txt.offsetHeight + "px";

  let fini = false;
  const finir = (garder, rendreFocus) => {
    if (fini) return;
    fini = true;

    if (garder) {
      const saisi = champ.value;
      // A blank field is no value: committing it must not set 0.
      if (saisi.trim() !== "") {
        let x = Number (saisi.replace (",", ".").replace ("%", "").trim());
        if (Number.isFinite (x)) {
          if (pourcent) x /= 100;
          geste (state, normDepuisScalee (state, x));
        }
      }
    }

    champ.replaceWith (txt);
    paint();
    if (rendreFocus) focusClavier (dial);
  };

  champ.addEventListener ("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") { e.preventDefault(); finir (true, true); }
    else if (e.key === "Escape") { e.preventDefault(); finir (false, true); }
  });
  champ.addEventListener ("blur", () => finir (true, false));

  txt.replaceWith (champ);
  champ.focus();
  champ.select();
}

// ---- segment control -------------------------------------------------------------------

// A hint is a list of pieces: plain texts, { b: "bold words" } or ready-made elements.
function remplirIndice (el, morceaux) {
  for (const m of morceaux) {
    if (typeof m === "string") el.append (m);
    else if (m instanceof Node) el.append (m);
    else if (m && typeof m.b === "string") el.append (texte ("b", "", m.b));
  }
}

// A row of the service page: its caption, a segment control at the right and the hint under both.
export function rangee ({ id, nom, hint = [] }) {
  const row = texte ("div", "srow");
  row.setAttribute ("data-param", id);

  const boutons = texte ("div", "seg");
  const indice = texte ("span", "seg-hint");
  remplirIndice (indice, hint);
  row.append (texte ("span", "seg-cap", nom), boutons, indice);
  return { row, boutons };
}

export function boutonSegment (nom, i) {
  const b = texte ("button", "", nom);
  b.type = "button";
  b.dataset.i = String (i);
  return b;
}

export function seg (spec) {
  const state = choix (spec.id);
  const { row, boutons } = rangee (spec);

  function paint() {
    const i = state.getChoiceIndex();
    for (const b of boutons.children)
      b.classList.toggle ("on", Number (b.dataset.i) === i);
  }

  function construire() {
    const noms = Array.isArray (state.properties && state.properties.choices) ? state.properties.choices : [];
    boutons.replaceChildren (...noms.map ((c, i) => {
      const b = boutonSegment (String (c), i);
      b.addEventListener ("click", () => { state.setChoiceIndex (i); paint(); });
      return b;
    }));
    paint();
  }

  state.valueChangedEvent.addListener (paint);
  state.propertiesChangedEvent.addListener (construire);
  construire();
  return row;
}

// ---- filter graph ----------------------------------------------------------------------

const W = 340, H = 104;
// The frame's corner radius, as the stylesheet draws it.
const RAYON_CADRE = 7;
const FMIN = 20, FMAX = 20000;
const DBMIN = -24, DBMAX = 3;
const POINTS = 170;
// The spectrum's level axis (dBFS), how strongly it is drawn and how long it stays without a frame.
const SPECTRE_MIN = -78, SPECTRE_MAX = -6;
const OPACITE_SPECTRE = 0.16;
const EXTINCTION_SPECTRE_MS = 400;
// How far the pointer may move sideways, in its own pixels, and still make a click.
const SEUIL_CLIC = 4;

const xDeF = (f) => Math.log (f / FMIN) / Math.log (FMAX / FMIN) * W;
const fDeX = (px) => FMIN * Math.pow (FMAX / FMIN, clamp (px / W, 0, 1));
const yDeDb = (db) => H - (clamp (db, DBMIN, DBMAX) - DBMIN) / (DBMAX - DBMIN) * H;

// The frequencies the response curve is worked out at, evenly spaced on the drawing, with their x.
const GRILLE = Array.from ({ length: POINTS + 1 }, (_, i) => {
  const f = FMIN * Math.pow (FMAX / FMIN, i / POINTS);
  return [f, xDeF (f)];
});

const frequenceValide = (fc) => typeof fc === "number" && Number.isFinite (fc) && fc > 0;

function texteFrequence (f) {
  if (typeof f !== "number" || ! Number.isFinite (f)) return TIRET;
  if (f < 1000) return Math.round (f) + " Hz";
  return (f / 1000).toFixed (f < 10000 ? 2 : 1) + " kHz";
}

const FILTRES = [
  { freq: "lowcuthz", on: "lowcuton", classe: "vlo", nomFreq: "Low cut frequency", nomOn: "Low cut on/off",
    eteint: "low cut off", gain: (f, fc) => { const r = Math.pow (f / fc, 4); return Math.log10 (r / (1 + r)); } },
  { freq: "highcuthz", on: "highcuton", classe: "vhi", nomFreq: "High cut frequency", nomOn: "High cut on/off",
    eteint: "high cut off", gain: (f, fc) => Math.log10 (1 / (1 + Math.pow (f / fc, 4))) },
];

export function grapheFiltres() {
  const el = texte ("div", "graph");
  const cadre = texte ("div", "frame");
  cadre.title = "WET FILTERS \u2014 drag a handle to set its frequency, click it to switch that filter on or off. "
              + "They shape the wet signal only, 12 dB/oct; the dry is untouched, and off costs nothing at all.";

  const dessin = svg ("svg", { viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: "none", width: W, height: H });
  const grille = svg ("g", { class: "grid" });
  for (const f of [100, 1000, 10000]) {
    const x = xDeF (f).toFixed (1);
    grille.append (svg ("line", { x1: x, y1: 0, x2: x, y2: H }));
  }
  grille.append (svg ("line", { x1: 0, y1: yDeDb (0).toFixed (1), x2: W, y2: yDeDb (0).toFixed (1), "stroke-dasharray": "2 3" }));

  const spectre = svg ("path", { class: "spectrum" });
  const bande = svg ("path", { class: "band" });
  const courbe = svg ("path", { class: "curve" });

  // The drawing keeps inside the frame's rounded corners; the handles are drawn whole over its
  // edges, where the lowest and highest frequencies put them.
  const bord = svg ("clipPath", { id: "cadre-filtres" });
  bord.append (svg ("rect", { width: W, height: H, rx: RAYON_CADRE }));
  const defs = svg ("defs");
  defs.append (bord);
  const plan = svg ("g", { "clip-path": "url(#cadre-filtres)" });
  plan.append (grille, spectre, bande, courbe);
  dessin.append (defs, plan);

  const ligne = texte ("div", "vline");
  const filtres = FILTRES.map ((f) => {
    const poignee = svg ("g", { class: "handle", "data-param": f.on });
    const halo = svg ("circle", { class: "halo", r: 11 });
    const point = svg ("circle", { class: "point", r: 5.5 });
    poignee.append (halo, point);
    dessin.append (poignee);
    const valeur = texte ("span", f.classe);
    valeur.setAttribute ("data-param", f.freq);
    return { ...f, poignee, halo, point, valeur, etat: etat (f.freq), bascule: bascule (f.on) };
  });
  ligne.append (filtres[0].valeur, texte ("span", "caption", "wet filters"), filtres[1].valeur);

  cadre.append (dessin);
  el.append (cadre, ligne);

  const frequence = (f) => f.etat.getScaledValue();
  const allume = (f) => Boolean (f.bascule.getValue());
  // Where a filter's handle stands across the drawing.
  const xPoignee = (f) => frequenceValide (frequence (f)) ? clamp (xDeF (frequence (f)), 0, W) : 0;

  function peindre() {
    const actifs = filtres.map ((f) => allume (f) && frequenceValide (frequence (f)) ? frequence (f) : 0);

    const points = GRILLE.map (([f, x]) => {
      let p = 0;
      filtres.forEach ((filtre, k) => { if (actifs[k]) p += filtre.gain (f, actifs[k]); });
      return [x, yDeDb (10 * p)];
    });

    const trace = points.map (([x, y]) => `${x.toFixed (1)},${y.toFixed (1)}`).join ("L");
    courbe.setAttribute ("d", "M" + trace);
    bande.setAttribute ("d", `M0,${H}L${trace}L${W},${H}Z`);
    courbe.setAttribute ("opacity", filtres.some (allume) ? 1 : 0.3);

    for (const f of filtres) {
      const x = xPoignee (f);
      const i = clamp (Math.round (x / W * POINTS), 0, POINTS);
      f.poignee.setAttribute ("transform", `translate(${x.toFixed (1)} ${points[i][1].toFixed (1)})`);
      f.poignee.classList.toggle ("on", allume (f));
      f.valeur.textContent = f.poignee.classList.contains ("learn") ? APPRENTISSAGE
                           : allume (f) ? texteFrequence (frequence (f)) : f.eteint;
      f.valeur.classList.toggle ("off", ! allume (f));
    }
  }

  // Pointer position in drawing units: the frame's on-screen size already carries the page's scale.
  const xDansCadre = (e) => {
    const r = cadre.getBoundingClientRect();
    return r.width > 0 ? (e.clientX - r.left) * W / r.width : 0;
  };

  const plusProche = (x) => {
    const d = filtres.map ((f) => Math.abs (x - xPoignee (f)));
    return d[1] < d[0] ? filtres[1] : filtres[0];
  };

  let glisse = null;

  function finGlisse (basculer) {
    if (! glisse) return;
    const { filtre, pointeur, bouge, etaitAllume } = glisse;
    glisse = null;
    if (cadre.hasPointerCapture (pointeur)) cadre.releasePointerCapture (pointeur);

    if (basculer) {
      if (! bouge) filtre.bascule.setValue (! allume (filtre));
      else if (! etaitAllume) filtre.bascule.setValue (true);
    }

    filtre.etat.sliderDragEnded();
    filtre.poignee.classList.remove ("drag");
    peindre();
  }

  cadre.addEventListener ("pointerdown", (e) => {
    if (e.button !== 0 || glisse) return;
    e.preventDefault();
    const filtre = plusProche (xDansCadre (e));
    cadre.setPointerCapture (e.pointerId);
    glisse = { filtre, pointeur: e.pointerId, x: e.clientX, bouge: false, etaitAllume: allume (filtre) };
    filtre.etat.sliderDragStarted();
    filtre.poignee.classList.add ("drag");
  });

  cadre.addEventListener ("pointermove", (e) => {
    if (! glisse || e.pointerId !== glisse.pointeur) return;
    if (! glisse.bouge && Math.abs (e.clientX - glisse.x) <= SEUIL_CLIC) return;
    glisse.bouge = true;
    const { etat: state } = glisse.filtre;
    state.setNormalisedValue (normDepuisScalee (state, fDeX (xDansCadre (e))));
    peindre();
  });

  cadre.addEventListener ("pointerup", (e) => {
    if (glisse && e.pointerId === glisse.pointeur) finGlisse (true);
  });
  for (const type of ["pointercancel", "lostpointercapture"])
    cadre.addEventListener (type, (e) => {
      if (glisse && e.pointerId === glisse.pointeur) finGlisse (false);
    });

  cadre.addEventListener ("contextmenu", (e) => {
    e.preventDefault();
    e.stopPropagation();
    const filtre = glisse ? glisse.filtre : plusProche (xDansCadre (e));
    finGlisse (false);
    menuMidi (filtre.freq, filtre.poignee, e.clientX, e.clientY,
              [[filtre.freq, filtre.nomFreq], [filtre.on, filtre.nomOn]]);
  });

  // The live spectrum of the wet signal: one frame every few tens of milliseconds while the
  // plug-in has sound to show. It fades out once the frames stop.
  // The bands' x stay the same from one frame to the next while their count does.
  let extinction = 0;
  let abscisses = [];
  el.tracerSpectre = (niveaux) => {
    if (! Array.isArray (niveaux) || niveaux.length === 0) return;

    const n = niveaux.length;
    if (abscisses.length !== n)
      abscisses = niveaux.map ((_, i) => ((i + 0.5) / n * W).toFixed (1));

    const points = niveaux.map ((v, i) => {
      const db = typeof v === "number" && Number.isFinite (v) ? clamp (v, SPECTRE_MIN, SPECTRE_MAX) : SPECTRE_MIN;
      const y = H - (db - SPECTRE_MIN) / (SPECTRE_MAX - SPECTRE_MIN) * H;
      return `${abscisses[i]},${y.toFixed (1)}`;
    });
    spectre.setAttribute ("d", `M0,${H}L${points.join ("L")}L${W},${H}Z`);

    spectre.style.opacity = String (OPACITE_SPECTRE);
    clearTimeout (extinction);
    extinction = setTimeout (() => { spectre.style.opacity = "0"; }, EXTINCTION_SPECTRE_MS);
  };
  surEvenement ("velmoraSpectre", el.tracerSpectre);

  for (const f of filtres) {
    f.etat.valueChangedEvent.addListener (peindre);
    f.etat.propertiesChangedEvent.addListener (peindre);
    f.bascule.valueChangedEvent.addListener (peindre);
    knobs[f.freq] = { el: f.poignee, txt: f.valeur, nom: f.nomFreq, aide: "", paint: peindre };
    knobs[f.on] = { el: f.poignee, txt: f.valeur, nom: f.nomOn, aide: "", paint: peindre };
  }

  peindre();
  return el;
}

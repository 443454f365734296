// The panels around the controls: the preset capsule with its list and save dialog, the service
// page with its tabs (engine, MIDI, about), the latency read-out, the update line and banner, and
// the power button. Every action goes through the native functions; each answer is shown when it
// arrives, and one that never comes leaves only its own steps waiting.
import { Juce, FORME, fn, bascule, etat, choix, objet, aPropre, texteDe, surEvenement, focusClavier, echelle } from "./base.js";

const $ = (id) => document.getElementById (id);

// Host index of the parameter under the mouse, so the host can show its automation lane.
const indexUpdater = new Juce.ControlParameterIndexUpdater ("data-parameter-index");
document.addEventListener ("mousemove", (event) => indexUpdater.handleMouseMove (event));

const ELLIPSE = "\u2026";
const POINT = " \u00b7 ";

// The presets as the native side last gave them: { name: { id: value } }, and the current name.
export let factory = {};
export let user = {};
export let courant = "Init";
let ptab = "factory";
let stab = "engine";

// The last update state the native side gave.
let UPD = {};

const scrim = $("scrim");
const logo = $("logo");
const service = $("service");
const ppanel = $("ppanel");
const dialogue = $("pdlg");

// The control that opened the preset list or the save dialog: the keyboard goes back to it
// when they close, unless it has moved on to another control meanwhile.
let retour = null;

export function fermerTout() {
  const ouvert = [ppanel, dialogue].find ((p) => p.classList.contains ("on"));
  const focus = document.activeElement;
  const rendre = ouvert && retour && (! focus || focus === document.body || ouvert.contains (focus)) ? retour : null;
  retour = null;

  for (const el of [ppanel, dialogue, service, logo, scrim])
    el.classList.remove ("on");
  if (rendre) rendre.focus();
}

function ouvrir (panneau, ouvreur) {
  panneau.classList.add ("on");
  scrim.classList.add ("on");
  if (ouvreur) retour = ouvreur;
}

scrim.addEventListener ("click", fermerTout);
document.addEventListener ("keydown", (e) => { if (e.key === "Escape") fermerTout(); });

// ---- start -----------------------------------------------------------------------------

function appliquerInit (reponse) {
  const r = objet (reponse);

  factory = objet (r.factory);
  user = objet (r.user);
  courant = typeof r.presetName === "string" && r.presetName.length > 0 ? r.presetName : "Init";
  peindreCapsule();

  if (r.version !== undefined && r.version !== null)
    $("sver").textContent = "Velmora " + String (r.version);

  FORME.standalone = Boolean (r.standalone);
  document.body.classList.toggle ("standalone", FORME.standalone);

  const indices = objet (r.indices);
  for (const el of document.querySelectorAll ("[data-param]")) {
    const id = el.getAttribute ("data-param");
    if (aPropre (indices, id))
      el.setAttribute ("data-parameter-index", String (indices[id]));
  }
}

// Tells the native side that the page runs, then shows what it answers.
export function demarrer() {
  return fn.init().then (appliquerInit);
}

// ---- presets ---------------------------------------------------------------------------

const estUser = (nom) => aPropre (user, nom);

// A preset's values, factory presets first; only an object counts.
function valeursDe (nom) {
  const v = aPropre (factory, nom) ? factory[nom] : aPropre (user, nom) ? user[nom] : undefined;
  return objet (v) === v ? v : null;
}

// What a preset holds, in the order a saved preset keeps it.
const VALEURS_PRESET = [
  ["velmora", "curseur"], ["pulsation", "curseur"], ["shimmer", "curseur"], ["mix", "curseur"],
  ["lowcuthz", "curseur"], ["lowcuton", "bascule"], ["highcuthz", "curseur"], ["highcuton", "bascule"],
];

function valeursCourantes() {
  const valeurs = {};
  for (const [id, genre] of VALEURS_PRESET) {
    const v = genre === "curseur" ? etat (id).getScaledValue() : (bascule (id).getValue() ? 1 : 0);
    // A value the page cannot read is left out: the preset then takes that parameter's default.
    if (typeof v === "number" && Number.isFinite (v))
      valeurs[id] = v;
  }
  return valeurs;
}

function peindreCapsule() {
  $("pname").textContent = courant.toUpperCase();
  $("pdel").classList.toggle ("dim", ! estUser (courant));
  // The open list follows the preset the arrows have just stepped to, onto its tab.
  rafraichirListe();
}

// Every answer of the presets file replaces the user presets; an open list shows them at once,
// so that none of its items stands for a preset the file no longer holds.
function majUser (reponse) {
  user = objet (reponse);
  rafraichirListe();
}

// Counts the changes of the current preset made by the arrows, the list and the bin.
let changements = 0;

// The save dialog speaks of the current preset: its field, its hint and its Rename were made for
// the one it opened on. Once that preset changes or goes, the dialog closes rather than save or
// rename against a preset the user no longer sees, and a save already on its way no longer
// makes its name the current one.
function quitterCourant() {
  changements += 1;
  fermerDialogue();
}

// Closes the save dialog, and nothing else, when it is open.
function fermerDialogue() {
  if (dialogue.classList.contains ("on"))
    fermerTout();
}

async function appliquer (nom) {
  const valeurs = valeursDe (nom);
  if (! valeurs) return;

  quitterCourant();
  courant = nom;
  await fn.apply (valeurs);
  await fn.name (nom);
  peindreCapsule();
}

function pas (d) {
  const noms = [...Object.keys (factory), ...Object.keys (user)];
  const n = noms.length;
  if (n === 0) return;
  appliquer (noms[(noms.indexOf (courant) + d + n) % n]);
}

peindreCapsule();
$("pprev").addEventListener ("click", () => pas (-1));
$("pnext").addEventListener ("click", () => pas (1));

// The name as the presets file keeps it: control characters taken out, trimmed, at most 40
// characters. The native side cleans every name this way before it stores it.
function nomNettoye (nom) {
  const sansControles = [...String (nom)].filter ((c) => c.codePointAt (0) >= 32 && c.codePointAt (0) !== 127).join ("");
  return [...sansControles.trim()].slice (0, 40).join ("");
}

// The key under which an answer of the presets file holds the name just saved: the cleaned name,
// or else the one name the save added; null when the file does not hold it.
function cleEnregistree (presets, nom, avant) {
  const nettoye = nomNettoye (nom);
  if (aPropre (presets, nettoye)) return nettoye;

  const nouveaux = Object.keys (presets).filter ((k) => ! aPropre (avant, k));
  return nouveaux.length === 1 ? nouveaux[0] : null;
}

/*  The number the presets file keeps for a value. The store writes each number with at most 15
    decimal places: an integer as it is, outside 1e-5..1e6 in scientific notation (15 decimals
    after the first digit), otherwise in fixed notation. The C library rounds the value's exact
    binary expansion, a tie to the even digit; the browser's own toFixed would take the larger,
    so the rounding is done here on the exact digits (toFixed and toExponential give up to 100,
    more than a double in that range has). */
export function commeLeFichier (v) {
  if (typeof v !== "number" || ! Number.isFinite (v)) return NaN;

  const a = Math.abs (v);
  if (a >= 1e6 || a <= 1e-5) {
    const [mantisse, exposant] = a.toExponential (100).split ("e");
    return Math.sign (v) * Number (arrondiAuPair (mantisse, 15) + "e" + exposant);
  }

  if (Number.isInteger (v)) return v;
  return Math.sign (v) * Number (arrondiAuPair (a.toFixed (100), 15));
}

// A decimal text ("123.4567...", without sign) rounded to `places` decimals, a tie to the even digit.
function arrondiAuPair (texte, places) {
  const fin = texte.indexOf (".") + 1 + places;
  const garde = texte.slice (0, fin).replace (".", "");
  const reste = texte.slice (fin);
  const suivant = reste === "" ? 0 : Number (reste[0]);
  const monte = suivant > 5 || (suivant === 5 && (/[1-9]/.test (reste.slice (1)) || Number (garde.at (-1)) % 2 === 1));

  const chiffres = (BigInt (garde) + (monte ? 1n : 0n)).toString().padStart (garde.length, "0");
  return chiffres.slice (0, chiffres.length - places) + "." + chiffres.slice (chiffres.length - places);
}

// Whether an answer of the presets file holds, under `cle`, the values sent, as the file keeps
// them: a store that refused the save answers with the file as it stayed, which may well hold
// that name already, with its old values.
function tientLesValeurs (presets, cle, valeurs) {
  const tenu = aPropre (presets, cle) ? presets[cle] : undefined;
  if (objet (tenu) !== tenu) return false;

  const ids = Object.keys (valeurs);
  return Object.keys (tenu).length === ids.length
      && ids.every ((id) => aPropre (tenu, id) && commeLeFichier (tenu[id]) === commeLeFichier (valeurs[id]));
}

// ---- preset list -----------------------------------------------------------------------

const ONGLETS_PRESETS = [["factory", "Factory"], ["user", "Yours"]];

function bouton (texte, classe, action) {
  const b = document.createElement ("button");
  b.type = "button";
  if (classe) b.className = classe;
  b.textContent = texte;
  b.addEventListener ("click", action);
  return b;
}

/*  A list can hold some twenty thousand presets. Built whole, its items alone would stop the page
    for seconds, so it is cut into blocks of rows: a block holds its buttons only once it comes
    into view or the keyboard reaches its edge, and until then is an empty box of the same height.
    One listener on the list answers the clicks of every item. */
const RANGS_PAR_BLOC = 50;

// The names of the list as it was last built, in its order; an item's data-i is its place here.
let nomsListe = [];
// Height of one row, measured on the first block filled.
let hauteurRang = 0;

function construireListe() {
  const onglets = document.createElement ("div");
  onglets.className = "stabs";
  for (const [k, nom] of ONGLETS_PRESETS) {
    const b = bouton (nom, k === ptab ? "on" : "", () => {
      ptab = k;
      construireListe();
    });
    b.dataset.k = k;
    onglets.append (b);
  }

  const liste = document.createElement ("div");
  liste.className = "list";
  nomsListe = Object.keys (ptab === "user" ? user : factory);

  if (nomsListe.length === 0 && ptab === "user") {
    const vide = document.createElement ("div");
    vide.className = "empty";
    vide.textContent = "No user preset yet. Save one with the disk button.";
    liste.append (vide);
  }

  const blocs = [];
  for (let debut = 0; debut < nomsListe.length; debut += RANGS_PAR_BLOC) {
    const bloc = document.createElement ("div");
    bloc.className = "pbloc";
    bloc.dataset.debut = String (debut);
    bloc.dataset.rangs = String (Math.min (RANGS_PAR_BLOC, nomsListe.length - debut));
    blocs.push (bloc);
  }
  liste.append (...blocs);
  liste.addEventListener ("click", choisirDansListe);
  liste.addEventListener ("scroll", () => remplirVisibles (liste));
  liste.addEventListener ("focusin", (e) => remplirAutour (e.target));

  ppanel.replaceChildren (onglets, liste);

  // The block of the current preset first: its row gives the height of every empty block.
  const ici = nomsListe.indexOf (courant);
  const blocCourant = blocs[Math.max (0, Math.floor (ici / RANGS_PAR_BLOC))];
  if (! blocCourant) return;
  remplir (blocCourant);
  const h = hauteurEnPixelsDePage (blocCourant.firstElementChild);
  if (h > 0) hauteurRang = h;
  for (const bloc of blocs)
    if (bloc !== blocCourant) bloc.style.height = (rangsDe (bloc) * hauteurRang) + "px";

  centrerCourant();
  remplirVisibles (liste);
}

/*  The empty blocks and the scroll position are in the page's own pixels, while what the screen
    measures carries the scale the surface is drawn at: a row is measured on screen and brought
    back to the page's pixels, on the 1/64 pixel grid layout keeps its boxes on, so that an empty
    block is exactly as high as its rows once built, at every size of the window. */
function hauteurEnPixelsDePage (rang) {
  if (! rang) return 0;
  return Math.round (rang.getBoundingClientRect().height / echelle() * 64) / 64;
}

const debutDe = (bloc) => Number (bloc.dataset.debut);
// Blocks start with 50 rows each; a preset saved or deleted while the list is open changes the
// count of its own block only.
const rangsDe = (bloc) => Number (bloc.dataset.rangs);

// Gives a block its buttons, once.
function remplir (bloc) {
  if (! bloc || bloc.childElementCount > 0) return;
  const debut = debutDe (bloc);
  const fragment = document.createDocumentFragment();
  for (let i = debut; i < debut + rangsDe (bloc); ++i)
    fragment.append (rangee (i));
  bloc.append (fragment);
  bloc.style.height = "";
}

function rangee (i) {
  const b = document.createElement ("button");
  b.type = "button";
  b.className = nomsListe[i] === courant ? "pitem on" : "pitem";
  b.dataset.i = String (i);
  b.textContent = nomsListe[i];
  return b;
}

// Fills the blocks in view, and one more on each side, so that scrolling shows rows at once.
// Blocks need not all hold as many rows, so the first one in view is looked for by its place.
function remplirVisibles (liste) {
  const blocs = liste.children;
  if (hauteurRang <= 0 || blocs.length === 0 || ! blocs[0].classList.contains ("pbloc")) return;
  const haut = liste.scrollTop, bas = haut + liste.clientHeight;

  let lo = 0, hi = blocs.length - 1;
  while (lo < hi) {
    const mi = (lo + hi) >> 1;
    if (blocs[mi].offsetTop + blocs[mi].offsetHeight <= haut) lo = mi + 1;
    else hi = mi;
  }

  let k = Math.max (0, lo - 1);
  for (; k < blocs.length && blocs[k].offsetTop < bas; ++k)
    remplir (blocs[k]);
  remplir (blocs[k]);
}

// The block that holds row i (the last one for a row just past the end), found by its start.
function blocDe (blocs, i) {
  let lo = 0, hi = blocs.length - 1;
  while (lo < hi) {
    const mi = (lo + hi + 1) >> 1;
    if (debutDe (blocs[mi]) <= i) lo = mi;
    else hi = mi - 1;
  }
  return blocs[lo];
}

/*  A save, a rename or a delete changes a row or two of a list that may hold twenty thousand:
    the rows that changed are taken out or put in where they stand, and the rest of the list
    stays as it is. Gives false when the change is not of that kind, and the list is then built
    anew. */
function changerRangees (liste, noms) {
  const avant = nomsListe;
  const blocs = liste.children;
  if (avant.length === 0 || noms.length === 0 || blocs.length === 0 || ! blocs[0].classList.contains ("pbloc"))
    return false;

  // What the two lists share at their start and at their end; the rows in between changed.
  const court = Math.min (avant.length, noms.length);
  let debut = 0;
  while (debut < court && avant[debut] === noms[debut]) ++debut;
  let fin = 0;
  while (fin < court - debut && avant[avant.length - 1 - fin] === noms[noms.length - 1 - fin]) ++fin;
  const enleves = avant.length - debut - fin;
  const ajoutes = noms.length - debut - fin;

  if (enleves + ajoutes > RANGS_PAR_BLOC) return false;

  if (enleves + ajoutes > 0) {
    const bloc = blocDe (blocs, debut);
    const place = debut - debutDe (bloc);
    if (place + enleves > rangsDe (bloc)) return false;

    nomsListe = noms;
    if (bloc.childElementCount > 0) {
      for (let k = 0; k < enleves; ++k)
        bloc.children[place].remove();
      const fragment = document.createDocumentFragment();
      for (let i = debut; i < debut + ajoutes; ++i)
        fragment.append (rangee (i));
      bloc.insertBefore (fragment, bloc.children[place] ?? null);
    }

    const ecart = ajoutes - enleves;
    bloc.dataset.rangs = String (rangsDe (bloc) + ecart);
    if (bloc.childElementCount === 0)
      bloc.style.height = (rangsDe (bloc) * hauteurRang) + "px";

    // The rows after the change move by as many places; only the built ones carry their place.
    for (let b = bloc; b; b = b.nextElementSibling) {
      if (b !== bloc) b.dataset.debut = String (debutDe (b) + ecart);
      if (ecart !== 0 && b.childElementCount > 0)
        for (let k = b === bloc ? place : 0, i = debutDe (b) + k; k < b.childElementCount; ++k, ++i)
          b.children[k].dataset.i = String (i);
    }
    if (rangsDe (bloc) === 0) bloc.remove();
  }

  nomsListe = noms;
  for (const item of liste.querySelectorAll (".pitem.on"))
    if (item.textContent !== courant) item.classList.remove ("on");
  const ici = noms.indexOf (courant);
  if (ici >= 0) {
    const bloc = blocDe (liste.children, ici);
    remplir (bloc);
    const item = bloc.children[ici - debutDe (bloc)];
    if (item) item.classList.add ("on");
  }

  centrerCourant();
  remplirVisibles (liste);
  return true;
}

// The keyboard goes from row to row: the blocks on either side of a focused row are filled, so
// that Tab and Shift+Tab always find the next row there.
function remplirAutour (el) {
  const bloc = el.closest (".pbloc");
  if (! bloc) return;
  remplir (bloc.previousElementSibling);
  remplir (bloc.nextElementSibling);
}

function choisirDansListe (e) {
  const item = e.target.closest ("button.pitem");
  if (! item) return;
  const nom = nomsListe[Number (item.dataset.i)];
  fermerTout();
  appliquer (nom);
}

function ongletDe (nom) {
  return estUser (nom) ? "user" : "factory";
}

// The open list, on the tab of the current preset, as opening it shows it: changed where it
// changed when it stays on its tab, built anew otherwise.
function rafraichirListe() {
  if (! ppanel.classList.contains ("on")) return;
  const onglet = ongletDe (courant);
  const liste = ppanel.querySelector (".list");
  if (onglet === ptab && liste && changerRangees (liste, Object.keys (ptab === "user" ? user : factory)))
    return;
  ptab = onglet;
  construireListe();
}

function centrerCourant() {
  const liste = ppanel.querySelector (".list");
  const item = liste && liste.querySelector (".pitem.on");
  if (item)
    liste.scrollTop = item.offsetTop - (liste.clientHeight - item.offsetHeight) / 2;
}

const capsule = document.querySelector (".preset");
// Reached by the script only, so that the keyboard can come back to it once the list closes.
capsule.tabIndex = -1;

capsule.addEventListener ("click", (e) => {
  if (e.target.closest (".arrow")) return;

  const ouvert = ppanel.classList.contains ("on");
  fermerTout();
  if (ouvert) return;

  ptab = ongletDe (courant);
  ouvrir (ppanel, capsule);
  construireListe();
});

// ---- save dialog -----------------------------------------------------------------------

const champ = $("pdlg-name");
const indiceNom = $("pdlg-hint");
const renommer = $("pdlg-rename");

// Checks the typed name and says what saving it would do; gives the name to save, or null.
function verifierNom() {
  const nom = nomNettoye (champ.value);
  let ok = true, indice = "";

  if (nom === "") {
    ok = false;
    indice = "Type a name.";
  } else if (Object.keys (factory).some ((f) => f.toLowerCase() === nom.toLowerCase())) {
    ok = false;
    indice = "That name is a factory preset.";
  } else if (estUser (nom) && nom !== courant) {
    indice = "Replaces your preset of that name.";
  }

  indiceNom.textContent = indice;
  indiceNom.classList.toggle ("err", ! ok && champ.value.trim() !== "");
  return ok ? nom : null;
}

const disque = $("save");
disque.tabIndex = -1;

function ouvrirDialogue() {
  fermerTout();
  const propre = estUser (courant);
  champ.value = propre ? courant : "";
  renommer.style.display = propre ? "" : "none";
  verifierNom();
  ouvrir (dialogue, disque);
  setTimeout (() => { champ.focus(); champ.select(); }, 0);
}

// While the dialog is open the keyboard stays in it: Tab goes round its field and buttons, and
// focus that lands anywhere else comes back to the field.
function cyclerDialogue (e) {
  const cibles = [...dialogue.querySelectorAll ("input, button")]
    .filter ((el) => ! el.disabled && el.getClientRects().length > 0);
  if (cibles.length === 0) return;

  e.preventDefault();
  const n = cibles.length;
  const i = cibles.indexOf (document.activeElement);
  focusClavier (cibles[i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? -1 : 1) + n) % n]);
}

document.addEventListener ("keydown", (e) => {
  if (e.key === "Tab" && dialogue.classList.contains ("on")) cyclerDialogue (e);
}, true);

document.addEventListener ("focusin", (e) => {
  if (dialogue.classList.contains ("on") && ! dialogue.contains (e.target)) champ.focus();
});

// Said when the presets file did not take the preset; the dialog stays open with the name.
function refuserEnregistrement() {
  indiceNom.textContent = "Could not save the preset.";
  indiceNom.classList.add ("err");
}

async function enregistrer (renommage) {
  const nom = verifierNom();
  if (nom === null) return;

  const tour = changements;
  const ancien = courant;
  const avant = user;
  const valeurs = valeursCourantes();
  majUser (await fn.save (nom, valeurs));
  if (tour !== changements) return;

  // The current preset is always one the file holds, under the key the file gives it, with the
  // values just sent.
  const cle = cleEnregistree (user, nom, avant);
  if (cle === null || ! tientLesValeurs (user, cle, valeurs)) {
    refuserEnregistrement();
    return;
  }

  // A rename takes the old name away only once the new one is stored, so it never loses the preset.
  if (renommage && cle !== ancien && estUser (ancien)) {
    majUser (await fn.del (ancien));
    if (tour !== changements) return;
  }

  courant = cle;
  await fn.name (cle);
  peindreCapsule();
  fermerDialogue();
}

disque.addEventListener ("click", ouvrirDialogue);
champ.addEventListener ("input", verifierNom);
champ.addEventListener ("keydown", (e) => {
  if (e.key !== "Enter") return;
  e.preventDefault();
  enregistrer (false);
});
$("pdlg-save").addEventListener ("click", () => enregistrer (false));
renommer.addEventListener ("click", () => enregistrer (true));
$("pdlg-cancel").addEventListener ("click", fermerTout);

$("pdel").addEventListener ("click", async () => {
  if (! estUser (courant)) return;
  quitterCourant();
  majUser (await fn.del (courant));
  courant = "Init";
  peindreCapsule();
  await appliquer ("Init");
});

// ---- service page ----------------------------------------------------------------------

const ONGLETS_SERVICE = [["engine", "Engine"], ["midi", "MIDI"], ["about", "About"]];
const onglets = $("stabs");

function montrerOnglet (k) {
  stab = k;
  for (const b of onglets.children)
    b.classList.toggle ("on", b.dataset.k === k);
  for (const row of service.querySelectorAll ("[data-tab]"))
    row.style.display = row.dataset.tab === k ? "" : "none";
  if (k === "about")
    peindreAbout();
}

for (const [k, nom] of ONGLETS_SERVICE) {
  const b = bouton (nom, "", () => montrerOnglet (k));
  b.dataset.k = k;
  onglets.append (b);
}

logo.addEventListener ("click", () => {
  const ouvert = service.classList.contains ("on");
  fermerTout();
  if (ouvert) return;

  montrerOnglet (stab);
  ouvrir (service);
  logo.classList.add ("on");
});

$("sclose").addEventListener ("click", fermerTout);

// ---- latency read-out ------------------------------------------------------------------

export function ecrireLat() {
  return fn.latency().then ((reponse) => {
    const el = $("latms");
    const { normal, short, sampleRate } = objet (reponse);
    if (! el || ! [normal, short, sampleRate].every (Number.isFinite) || ! (sampleRate > 0))
      return;

    const ms = (v) => Math.round (1000 * v / sampleRate);
    el.textContent = "At " + Math.round (sampleRate / 100) / 10 + " kHz: normal " + ms (normal)
                   + " ms, short " + ms (short) + " ms.";
  }, () => {});
}

// A change of latency mode rebuilds the engine; the second reading catches the rebuilt one.
const latence = choix ("latence");
latence.valueChangedEvent.addListener (() => {
  ecrireLat();
  setTimeout (ecrireLat, 400);
});
latence.propertiesChangedEvent.addListener (ecrireLat);
setInterval (ecrireLat, 2000);

// ---- about -----------------------------------------------------------------------------

const infos = $("abinfo");

function ligneInfo (cle, valeur, mono) {
  const k = document.createElement ("div");
  k.className = "k";
  k.textContent = cle;
  const v = document.createElement ("div");
  v.className = mono ? "v mono" : "v";
  v.textContent = valeur;
  infos.append (k, v);
}

async function peindreAbout() {
  const a = objet (await fn.about().catch (() => ({})));
  $("abver").textContent = "Velmora " + texteDe (a.version);

  const hote = texteDe (a.host);
  const sr = Number.isFinite (Number (a.sampleRate)) && Number (a.sampleRate) > 0 ? Number (a.sampleRate) : 0;
  const latenceEchantillons = Number.isFinite (Number (a.latency)) ? Number (a.latency) : 0;
  const os = texteDe (a.os);

  infos.replaceChildren();
  ligneInfo ("Format", texteDe (a.format) + (hote !== "" && hote !== "Standalone" && hote !== "Unknown" ? POINT + hote : ""));
  ligneInfo ("Session", sr > 0 ? Math.round (sr / 100) / 10 + " kHz" + POINT + texteDe (a.blockSize ?? "?") + " samples" + POINT + os
                               : os, true);
  ligneInfo ("Latency", sr > 0 && latenceEchantillons !== 0
                          ? Math.round (1000 * latenceEchantillons / sr) + " ms" + POINT + latenceEchantillons + " samples" : "", true);

  majEtatMiseAJour (await fn.updState().catch (() => undefined));
}

$("ablinks").append (bouton ("Website", "", () => fn.open ("site")));

// ---- update line and banner ------------------------------------------------------------

// Only ISO 8601 texts are read as dates: the browsers' own parsers find a date in almost any text
// with a number in it. A calendar date ("2025-03-01") names a day, not an instant: shown in the
// local time zone it would read as the day before west of Greenwich.
const DATE_ISO = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2})?)?$/;
const DATE_SEULE = /^\d{4}-\d{2}-\d{2}$/;

function formaterDate (texte, options) {
  const t = texteDe (texte);
  if (t === "") return "";
  const d = DATE_ISO.test (t) ? new Date (t) : new Date (NaN);
  if (Number.isNaN (d.getTime())) return t;
  return d.toLocaleString (undefined, DATE_SEULE.test (t) ? { ...options, timeZone: "UTC" } : options);
}

const dateCourte = (t) => formaterDate (t, { year: "numeric", month: "short", day: "numeric" });
const heureCourte = (t) => formaterDate (t, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

function indiceMiseAJour (u) {
  const latest = texteDe (u.latest);
  const checkedAt = texteDe (u.checkedAt);

  if (u.checking === true)
    return "Checking" + ELLIPSE;

  if (u.done !== true && checkedAt === "")
    return u.enabled === true
      ? "Checked once per session, a few seconds after this window opens. A single request for one small file; nothing about you or your system is sent."
      : "Off: nothing is ever requested. Check now asks once.";

  if (u.done === true && u.ok !== true)
    return "Could not check (" + (texteDe (u.error) || "no answer") + ")" + (checkedAt ? POINT + heureCourte (checkedAt) : "")
         + ". Nothing is sent, nothing is retried on its own.";

  if (u.available === true)
    return "Velmora " + latest + " is available" + (texteDe (u.date) ? " (" + dateCourte (u.date) + ")" : "")
         + (texteDe (u.notes) ? ": " + texteDe (u.notes) : "")
         + ". Download opens the site in your browser; nothing is downloaded by the plug-in.";

  return "Up to date" + (latest ? " (latest: " + latest + ")" : "") + (checkedAt ? POINT + "checked " + heureCourte (checkedAt) : "") + ".";
}

function peindreMiseAJour() {
  for (const b of $("abupdseg").querySelectorAll ("button"))
    b.classList.toggle ("on", b.dataset.i === (UPD.enabled === true ? "1" : "0"));
  $("abcheck").disabled = UPD.checking === true;
  $("abget").style.display = UPD.available === true ? "" : "none";
  // The switch the user set is still only in memory while the settings file refuses it; the
  // native side keeps trying, and says so. A state without the key is from before it did.
  $("abupdhint").textContent = indiceMiseAJour (UPD)
    + (UPD.switchSaved === false ? " The switch is not saved yet: Velmora keeps trying while it is loaded." : "");

  const latest = texteDe (UPD.latest);
  $("upd").classList.toggle ("on", UPD.available === true && latest !== "" && latest !== texteDe (UPD.dismissed));
  $("updtxt").textContent = "Velmora " + latest + " is available";
}

// An answer that is no state keeps the last one.
function majEtatMiseAJour (reponse) {
  if (objet (reponse) === reponse)
    UPD = reponse;
  peindreMiseAJour();
}

for (const b of $("abupdseg").querySelectorAll ("button"))
  b.addEventListener ("click", async () => majEtatMiseAJour (await fn.updEnable (b.dataset.i === "1")));

$("abcheck").addEventListener ("click", async () => majEtatMiseAJour (await fn.updCheck()));
$("abget").addEventListener ("click", () => fn.open ("update"));
$("updgo").addEventListener ("click", () => fn.open ("update"));
$("updx").addEventListener ("click", async () => majEtatMiseAJour (await fn.updDismiss (texteDe (UPD.latest))));

surEvenement ("velmoraUpdate", (etatRecu) => {
  UPD = objet (etatRecu);
  peindreMiseAJour();
});

// ---- power -----------------------------------------------------------------------------

// Power: on means not bypassed. The host's own bypass moves it too.
const power = $("pwr");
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

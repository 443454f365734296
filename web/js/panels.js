// The panels around the controls: the preset capsule with its list and save dialog, the service
// page with its tabs (engine, MIDI, about), the latency read-out, the update line and banner, and
// the power button. Every action goes through the native functions; each answer is shown when it
// arrives, and one that never comes leaves only its own steps waiting.
import { Juce, ENVIRONMENT, fn, toggleState, sliderState, choiceState, asObject, hasOwn, textOf, onNativeEvent, focusByKeyboard, surfaceScale } from "./base.js";

const $ = (id) => document.getElementById (id);

// Host index of the parameter under the mouse, so the host can show its automation lane.
const indexUpdater = new Juce.ControlParameterIndexUpdater ("data-parameter-index");
document.addEventListener ("mousemove", (event) => indexUpdater.handleMouseMove (event));

const ELLIPSIS = "\u2026";
const DOT = " \u00b7 ";

// The presets as the native side last gave them: { name: { id: value } }, and the current name.
export let factory = {};
export let user = {};
export let current = "Init";
let presetTab = "factory";
let serviceTab = "engine";

// The last update state the native side gave.
let updateState = {};

const scrim = $("scrim");
const logo = $("logo");
const service = $("service");
const ppanel = $("ppanel");
const dialog = $("pdlg");

// The control that opened the preset list or the save dialog: the keyboard goes back to it
// when they close, unless it has moved on to another control meanwhile.
let returnFocusTo = null;

export function closeAll() {
  const open = [ppanel, dialog].find ((p) => p.classList.contains ("on"));
  const focus = document.activeElement;
  const giveBackTo = open && returnFocusTo && (! focus || focus === document.body || open.contains (focus)) ? returnFocusTo : null;
  returnFocusTo = null;

  for (const el of [ppanel, dialog, service, logo, scrim])
    el.classList.remove ("on");
  if (giveBackTo) giveBackTo.focus();
}

function openPanel (panel, opener) {
  panel.classList.add ("on");
  scrim.classList.add ("on");
  if (opener) returnFocusTo = opener;
}

scrim.addEventListener ("click", closeAll);
document.addEventListener ("keydown", (e) => { if (e.key === "Escape") closeAll(); });

// ---- start -----------------------------------------------------------------------------

function applyInit (answer) {
  const r = asObject (answer);

  factory = asObject (r.factory);
  user = asObject (r.user);
  current = typeof r.presetName === "string" && r.presetName.length > 0 ? r.presetName : "Init";
  paintCapsule();

  if (r.version !== undefined && r.version !== null)
    $("sver").textContent = "Velmora " + String (r.version);

  ENVIRONMENT.standalone = Boolean (r.standalone);
  document.body.classList.toggle ("standalone", ENVIRONMENT.standalone);

  const indices = asObject (r.indices);
  for (const el of document.querySelectorAll ("[data-param]")) {
    const id = el.getAttribute ("data-param");
    if (hasOwn (indices, id))
      el.setAttribute ("data-parameter-index", String (indices[id]));
  }
}

// Tells the native side that the page runs, then shows what it answers.
export function startExchange() {
  return fn.init().then (applyInit);
}

// ---- presets ---------------------------------------------------------------------------

const isUserPreset = (name) => hasOwn (user, name);

// A preset's values, factory presets first; only an object counts.
function valuesOf (name) {
  const v = hasOwn (factory, name) ? factory[name] : hasOwn (user, name) ? user[name] : undefined;
  return asObject (v) === v ? v : null;
}

// What a preset holds, in the order a saved preset keeps it.
const PRESET_VALUES = [
  ["velmora", "slider"], ["pulsation", "slider"], ["shimmer", "slider"], ["mix", "slider"],
  ["lowcuthz", "slider"], ["lowcuton", "toggle"], ["highcuthz", "slider"], ["highcuton", "toggle"],
];

function currentValues() {
  const values = {};
  for (const [id, kind] of PRESET_VALUES) {
    const v = kind === "slider" ? sliderState (id).getScaledValue() : (toggleState (id).getValue() ? 1 : 0);
    // A value the page cannot read is left out: the preset then takes that parameter's default.
    if (typeof v === "number" && Number.isFinite (v))
      values[id] = v;
  }
  return values;
}

function paintCapsule() {
  $("pname").textContent = current.toUpperCase();
  $("pdel").classList.toggle ("dim", ! isUserPreset (current));
  // The open list follows the preset the arrows have just stepped to, onto its tab.
  refreshList();
}

// Every answer of the presets file replaces the user presets; an open list shows them at once,
// so that none of its items stands for a preset the file no longer holds.
function setUserPresets (answer) {
  user = asObject (answer);
  refreshList();
}

// Counts the changes of the current preset made by the arrows, the list and the bin.
let currentChanges = 0;

// The save dialog speaks of the current preset: its field, its hint and its Rename were made for
// the one it opened on. Once that preset changes or goes, the dialog closes rather than save or
// rename against a preset the user no longer sees, and a save already on its way no longer
// makes its name the current one.
function leaveCurrent() {
  currentChanges += 1;
  closeDialog();
}

// Closes the save dialog, and nothing else, when it is open.
function closeDialog() {
  if (dialog.classList.contains ("on"))
    closeAll();
}

async function applyPreset (name) {
  const values = valuesOf (name);
  if (! values) return;

  leaveCurrent();
  current = name;
  await fn.apply (values);
  await fn.name (name);
  paintCapsule();
}

function stepPreset (d) {
  const names = [...Object.keys (factory), ...Object.keys (user)];
  const n = names.length;
  if (n === 0) return;
  applyPreset (names[(names.indexOf (current) + d + n) % n]);
}

paintCapsule();
$("pprev").addEventListener ("click", () => stepPreset (-1));
$("pnext").addEventListener ("click", () => stepPreset (1));

// The name as the presets file keeps it: control characters taken out, trimmed, at most 40
// characters. The native side cleans every name this way before it stores it.
function cleanName (name) {
  const withoutControls = [...String (name)].filter ((c) => c.codePointAt (0) >= 32 && c.codePointAt (0) !== 127).join ("");
  return [...withoutControls.trim()].slice (0, 40).join ("");
}

// The key under which an answer of the presets file holds the name just saved: the cleaned name,
// or else the one name the save added; null when the file does not hold it.
function savedKey (presets, name, before) {
  const cleaned = cleanName (name);
  if (hasOwn (presets, cleaned)) return cleaned;

  const added = Object.keys (presets).filter ((k) => ! hasOwn (before, k));
  return added.length === 1 ? added[0] : null;
}

/*  The number the presets file keeps for a value. The store writes each number with at most 15
    decimal places: an integer as it is, outside 1e-5..1e6 in scientific notation (15 decimals
    after the first digit), otherwise in fixed notation. The C library rounds the value's exact
    binary expansion, a tie to the even digit; the browser's own toFixed would take the larger,
    so the rounding is done here on the exact digits (toFixed and toExponential give up to 100,
    more than a double in that range has). */
export function asStored (v) {
  if (typeof v !== "number" || ! Number.isFinite (v)) return NaN;

  const a = Math.abs (v);
  if (a >= 1e6 || a <= 1e-5) {
    const [mantissa, exponent] = a.toExponential (100).split ("e");
    return Math.sign (v) * Number (roundHalfEven (mantissa, 15) + "e" + exponent);
  }

  if (Number.isInteger (v)) return v;
  return Math.sign (v) * Number (roundHalfEven (a.toFixed (100), 15));
}

// A decimal text ("123.4567...", without sign) rounded to `places` decimals, a tie to the even digit.
function roundHalfEven (text, places) {
  const end = text.indexOf (".") + 1 + places;
  const kept = text.slice (0, end).replace (".", "");
  const rest = text.slice (end);
  const next = rest === "" ? 0 : Number (rest[0]);
  const roundUp = next > 5 || (next === 5 && (/[1-9]/.test (rest.slice (1)) || Number (kept.at (-1)) % 2 === 1));

  const digits = (BigInt (kept) + (roundUp ? 1n : 0n)).toString().padStart (kept.length, "0");
  return digits.slice (0, digits.length - places) + "." + digits.slice (digits.length - places);
}

// Whether an answer of the presets file holds, under `key`, the values sent, as the file keeps
// them: a store that refused the save answers with the file as it stayed, which may well hold
// that name already, with its old values.
function holdsValues (presets, key, values) {
  const held = hasOwn (presets, key) ? presets[key] : undefined;
  if (asObject (held) !== held) return false;

  const ids = Object.keys (values);
  return Object.keys (held).length === ids.length
      && ids.every ((id) => hasOwn (held, id) && asStored (held[id]) === asStored (values[id]));
}

// ---- preset list -----------------------------------------------------------------------

const PRESET_TABS = [["factory", "Factory"], ["user", "Yours"]];

function button (text, className, action) {
  const b = document.createElement ("button");
  b.type = "button";
  if (className) b.className = className;
  b.textContent = text;
  b.addEventListener ("click", action);
  return b;
}

/*  A list can hold some twenty thousand presets. Built whole, its items alone would stop the page
    for seconds, so it is cut into blocks of rows: a block holds its buttons only once it comes
    into view or the keyboard reaches its edge, and until then is an empty box of the same height.
    One listener on the list answers the clicks of every item. */
const ROWS_PER_BLOCK = 50;

// The names of the list as it was last built, in its order; an item's data-i is its place here.
let listNames = [];
// Height of one row, measured on the first block filled.
let rowHeight = 0;

function buildList() {
  const tabs = document.createElement ("div");
  tabs.className = "stabs";
  for (const [k, name] of PRESET_TABS) {
    const b = button (name, k === presetTab ? "on" : "", () => {
      presetTab = k;
      buildList();
    });
    b.dataset.k = k;
    tabs.append (b);
  }

  const list = document.createElement ("div");
  list.className = "list";
  listNames = Object.keys (presetTab === "user" ? user : factory);

  if (listNames.length === 0 && presetTab === "user") {
    const empty = document.createElement ("div");
    empty.className = "empty";
    empty.textContent = "No user preset yet. Save one with the disk button.";
    list.append (empty);
  }

  const blocks = [];
  for (let start = 0; start < listNames.length; start += ROWS_PER_BLOCK) {
    const block = document.createElement ("div");
    block.className = "pbloc";
    block.dataset.start = String (start);
    block.dataset.rows = String (Math.min (ROWS_PER_BLOCK, listNames.length - start));
    blocks.push (block);
  }
  list.append (...blocks);
  list.addEventListener ("click", chooseFromList);
  list.addEventListener ("scroll", () => fillVisibleBlocks (list));
  list.addEventListener ("focusin", (e) => fillAround (e.target));

  ppanel.replaceChildren (tabs, list);

  // The block of the current preset first: its row gives the height of every empty block.
  const here = listNames.indexOf (current);
  const currentBlock = blocks[Math.max (0, Math.floor (here / ROWS_PER_BLOCK))];
  if (! currentBlock) return;
  fill (currentBlock);
  const h = heightInPagePixels (currentBlock.firstElementChild);
  if (h > 0) rowHeight = h;
  for (const block of blocks)
    if (block !== currentBlock) block.style.height = (rowsOf (block) * rowHeight) + "px";

  centreCurrent();
  fillVisibleBlocks (list);
}

/*  The empty blocks and the scroll position are in the page's own pixels, while what the screen
    measures carries the scale the surface is drawn at: a row is measured on screen and brought
    back to the page's pixels, on the 1/64 pixel grid layout keeps its boxes on, so that an empty
    block is exactly as high as its rows once built, at every size of the window. */
function heightInPagePixels (row) {
  if (! row) return 0;
  return Math.round (row.getBoundingClientRect().height / surfaceScale() * 64) / 64;
}

const startOf = (block) => Number (block.dataset.start);
// Blocks start with 50 rows each; a preset saved or deleted while the list is open changes the
// count of its own block only.
const rowsOf = (block) => Number (block.dataset.rows);

// Gives a block its buttons, once.
function fill (block) {
  if (! block || block.childElementCount > 0) return;
  const start = startOf (block);
  const fragment = document.createDocumentFragment();
  for (let i = start; i < start + rowsOf (block); ++i)
    fragment.append (rowButton (i));
  block.append (fragment);
  block.style.height = "";
}

function rowButton (i) {
  const b = document.createElement ("button");
  b.type = "button";
  b.className = listNames[i] === current ? "pitem on" : "pitem";
  b.dataset.i = String (i);
  b.textContent = listNames[i];
  return b;
}

// Fills the blocks in view, and one more on each side, so that scrolling shows rows at once.
// Blocks need not all hold as many rows, so the first one in view is looked for by its place.
function fillVisibleBlocks (list) {
  const blocks = list.children;
  if (rowHeight <= 0 || blocks.length === 0 || ! blocks[0].classList.contains ("pbloc")) return;
  const top = list.scrollTop, bottom = top + list.clientHeight;

  let lo = 0, hi = blocks.length - 1;
  while (lo < hi) {
    const mi = (lo + hi) >> 1;
    if (blocks[mi].offsetTop + blocks[mi].offsetHeight <= top) lo = mi + 1;
    else hi = mi;
  }

  let k = Math.max (0, lo - 1);
  for (; k < blocks.length && blocks[k].offsetTop < bottom; ++k)
    fill (blocks[k]);
  fill (blocks[k]);
}

// The block that holds row i (the last one for a row just past the end), found by its start.
function blockOf (blocks, i) {
  let lo = 0, hi = blocks.length - 1;
  while (lo < hi) {
    const mi = (lo + hi + 1) >> 1;
    if (startOf (blocks[mi]) <= i) lo = mi;
    else hi = mi - 1;
  }
  return blocks[lo];
}

/*  A save, a rename or a delete changes a row or two of a list that may hold twenty thousand:
    the rows that changed are taken out or put in where they stand, and the rest of the list
    stays as it is. Gives false when the change is not of that kind, and the list is then built
    anew. */
function changeRows (list, names) {
  const before = listNames;
  const blocks = list.children;
  if (before.length === 0 || names.length === 0 || blocks.length === 0 || ! blocks[0].classList.contains ("pbloc"))
    return false;

  // What the two lists share at their start and at their end; the rows in between changed.
  const shorter = Math.min (before.length, names.length);
  let start = 0;
  while (start < shorter && before[start] === names[start]) ++start;
  let end = 0;
  while (end < shorter - start && before[before.length - 1 - end] === names[names.length - 1 - end]) ++end;
  const removed = before.length - start - end;
  const added = names.length - start - end;

  if (removed + added > ROWS_PER_BLOCK) return false;

  if (removed + added > 0) {
    const block = blockOf (blocks, start);
    const place = start - startOf (block);
    if (place + removed > rowsOf (block)) return false;

    listNames = names;
    if (block.childElementCount > 0) {
      for (let k = 0; k < removed; ++k)
        block.children[place].remove();
      const fragment = document.createDocumentFragment();
      for (let i = start; i < start + added; ++i)
        fragment.append (rowButton (i));
      block.insertBefore (fragment, block.children[place] ?? null);
    }

    const shift = added - removed;
    block.dataset.rows = String (rowsOf (block) + shift);
    if (block.childElementCount === 0)
      block.style.height = (rowsOf (block) * rowHeight) + "px";

    // The rows after the change move by as many places; only the built ones carry their place.
    for (let b = block; b; b = b.nextElementSibling) {
      if (b !== block) b.dataset.start = String (startOf (b) + shift);
      if (shift !== 0 && b.childElementCount > 0)
        for (let k = b === block ? place : 0, i = startOf (b) + k; k < b.childElementCount; ++k, ++i)
          b.children[k].dataset.i = String (i);
    }
    if (rowsOf (block) === 0) block.remove();
  }

  for (const item of list.querySelectorAll (".pitem.on"))
    if (item.textContent !== current) item.classList.remove ("on");
  const here = names.indexOf (current);
  if (here >= 0) {
    const block = blockOf (list.children, here);
    fill (block);
    const item = block.children[here - startOf (block)];
    if (item) item.classList.add ("on");
  }

  centreCurrent();
  fillVisibleBlocks (list);
  return true;
}

// The keyboard goes from row to row: the blocks on either side of a focused row are filled, so
// that Tab and Shift+Tab always find the next row there.
function fillAround (el) {
  const block = el.closest (".pbloc");
  if (! block) return;
  fill (block.previousElementSibling);
  fill (block.nextElementSibling);
}

function chooseFromList (e) {
  const item = e.target.closest ("button.pitem");
  if (! item) return;
  const name = listNames[Number (item.dataset.i)];
  closeAll();
  applyPreset (name);
}

function tabOf (name) {
  return isUserPreset (name) ? "user" : "factory";
}

// The open list, on the tab of the current preset, as opening it shows it: changed where it
// changed when it stays on its tab, built anew otherwise.
function refreshList() {
  if (! ppanel.classList.contains ("on")) return;
  const tab = tabOf (current);
  const list = ppanel.querySelector (".list");
  if (tab === presetTab && list && changeRows (list, Object.keys (presetTab === "user" ? user : factory)))
    return;
  presetTab = tab;
  buildList();
}

function centreCurrent() {
  const list = ppanel.querySelector (".list");
  const item = list && list.querySelector (".pitem.on");
  if (item)
    list.scrollTop = item.offsetTop - (list.clientHeight - item.offsetHeight) / 2;
}

const capsule = document.querySelector (".preset");
// Reached by the script only, so that the keyboard can come back to it once the list closes.
capsule.tabIndex = -1;

capsule.addEventListener ("click", (e) => {
  if (e.target.closest (".arrow")) return;

  const open = ppanel.classList.contains ("on");
  closeAll();
  if (open) return;

  presetTab = tabOf (current);
  openPanel (ppanel, capsule);
  buildList();
});

// ---- save dialog -----------------------------------------------------------------------

const field = $("pdlg-name");
const nameHint = $("pdlg-hint");
const renameButton = $("pdlg-rename");

// Checks the typed name and says what saving it would do; gives the name to save, or null.
function checkName() {
  const name = cleanName (field.value);
  let ok = true, hint = "";

  if (name === "") {
    ok = false;
    hint = "Type a name.";
  } else if (Object.keys (factory).some ((f) => f.toLowerCase() === name.toLowerCase())) {
    ok = false;
    hint = "That name is a factory preset.";
  } else if (isUserPreset (name) && name !== current) {
    hint = "Replaces your preset of that name.";
  }

  nameHint.textContent = hint;
  nameHint.classList.toggle ("err", ! ok && field.value.trim() !== "");
  return ok ? name : null;
}

const saveButton = $("save");
saveButton.tabIndex = -1;

function openDialog() {
  closeAll();
  const own = isUserPreset (current);
  field.value = own ? current : "";
  renameButton.style.display = own ? "" : "none";
  checkName();
  openPanel (dialog, saveButton);
  setTimeout (() => { field.focus(); field.select(); }, 0);
}

// While the dialog is open the keyboard stays in it: Tab goes round its field and buttons, and
// focus that lands anywhere else comes back to the field.
function cycleDialogFocus (e) {
  const targets = [...dialog.querySelectorAll ("input, button")]
    .filter ((el) => ! el.disabled && el.getClientRects().length > 0);
  if (targets.length === 0) return;

  e.preventDefault();
  const n = targets.length;
  const i = targets.indexOf (document.activeElement);
  focusByKeyboard (targets[i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? -1 : 1) + n) % n]);
}

document.addEventListener ("keydown", (e) => {
  if (e.key === "Tab" && dialog.classList.contains ("on")) cycleDialogFocus (e);
}, true);

document.addEventListener ("focusin", (e) => {
  if (dialog.classList.contains ("on") && ! dialog.contains (e.target)) field.focus();
});

// Said when the presets file did not take the preset; the dialog stays open with the name.
function refuseSave() {
  nameHint.textContent = "Could not save the preset.";
  nameHint.classList.add ("err");
}

async function save (rename) {
  const name = checkName();
  if (name === null) return;

  const turn = currentChanges;
  const previous = current;
  const before = user;
  const values = currentValues();
  setUserPresets (await fn.save (name, values));
  if (turn !== currentChanges) return;

  // The current preset is always one the file holds, under the key the file gives it, with the
  // values just sent.
  const key = savedKey (user, name, before);
  if (key === null || ! holdsValues (user, key, values)) {
    refuseSave();
    return;
  }

  // A rename takes the old name away only once the new one is stored, so it never loses the preset.
  if (rename && key !== previous && isUserPreset (previous)) {
    setUserPresets (await fn.del (previous));
    if (turn !== currentChanges) return;
  }

  current = key;
  await fn.name (key);
  paintCapsule();
  closeDialog();
}

saveButton.addEventListener ("click", openDialog);
field.addEventListener ("input", checkName);
field.addEventListener ("keydown", (e) => {
  if (e.key !== "Enter") return;
  e.preventDefault();
  save (false);
});
$("pdlg-save").addEventListener ("click", () => save (false));
renameButton.addEventListener ("click", () => save (true));
$("pdlg-cancel").addEventListener ("click", closeAll);

$("pdel").addEventListener ("click", async () => {
  if (! isUserPreset (current)) return;
  leaveCurrent();
  setUserPresets (await fn.del (current));
  current = "Init";
  paintCapsule();
  await applyPreset ("Init");
});

// ---- service page ----------------------------------------------------------------------

const SERVICE_TABS = [["engine", "Engine"], ["midi", "MIDI"], ["about", "About"]];
const tabs = $("stabs");

function showTab (k) {
  serviceTab = k;
  for (const b of tabs.children)
    b.classList.toggle ("on", b.dataset.k === k);
  for (const row of service.querySelectorAll ("[data-tab]"))
    row.style.display = row.dataset.tab === k ? "" : "none";
  if (k === "about")
    paintAbout();
}

for (const [k, name] of SERVICE_TABS) {
  const b = button (name, "", () => showTab (k));
  b.dataset.k = k;
  tabs.append (b);
}

logo.addEventListener ("click", () => {
  const open = service.classList.contains ("on");
  closeAll();
  if (open) return;

  showTab (serviceTab);
  openPanel (service);
  logo.classList.add ("on");
});

$("sclose").addEventListener ("click", closeAll);

// ---- latency read-out ------------------------------------------------------------------

export function writeLatency() {
  return fn.latency().then ((answer) => {
    const el = $("latms");
    const { normal, short, sampleRate } = asObject (answer);
    if (! el || ! [normal, short, sampleRate].every (Number.isFinite) || ! (sampleRate > 0))
      return;

    const ms = (v) => Math.round (1000 * v / sampleRate);
    el.textContent = "At " + Math.round (sampleRate / 100) / 10 + " kHz: normal " + ms (normal)
                   + " ms, short " + ms (short) + " ms.";
  }, () => {});
}

// A change of latency mode rebuilds the engine; the second reading catches the rebuilt one.
const latencyMode = choiceState ("latence");
latencyMode.valueChangedEvent.addListener (() => {
  writeLatency();
  setTimeout (writeLatency, 400);
});
latencyMode.propertiesChangedEvent.addListener (writeLatency);
setInterval (writeLatency, 2000);

// ---- about -----------------------------------------------------------------------------

const infoGrid = $("abinfo");

function addInfoRow (key, value, mono) {
  const k = document.createElement ("div");
  k.className = "k";
  k.textContent = key;
  const v = document.createElement ("div");
  v.className = mono ? "v mono" : "v";
  v.textContent = value;
  infoGrid.append (k, v);
}

async function paintAbout() {
  const a = asObject (await fn.about().catch (() => ({})));
  $("abver").textContent = "Velmora " + textOf (a.version);

  const host = textOf (a.host);
  const sr = Number.isFinite (Number (a.sampleRate)) && Number (a.sampleRate) > 0 ? Number (a.sampleRate) : 0;
  const latencySamples = Number.isFinite (Number (a.latency)) ? Number (a.latency) : 0;
  const os = textOf (a.os);

  infoGrid.replaceChildren();
  addInfoRow ("Format", textOf (a.format) + (host !== "" && host !== "Standalone" && host !== "Unknown" ? DOT + host : ""));
  addInfoRow ("Session", sr > 0 ? Math.round (sr / 100) / 10 + " kHz" + DOT + textOf (a.blockSize ?? "?") + " samples" + DOT + os
                               : os, true);
  addInfoRow ("Latency", sr > 0 && latencySamples !== 0
                          ? Math.round (1000 * latencySamples / sr) + " ms" + DOT + latencySamples + " samples" : "", true);

  setUpdateState (await fn.updState().catch (() => undefined));
}

$("ablinks").append (button ("Website", "", () => fn.open ("site")));

// ---- update line and banner ------------------------------------------------------------

// Only ISO 8601 texts are read as dates: the browsers' own parsers find a date in almost any text
// with a number in it. A calendar date ("2025-03-01") names a day, not an instant: shown in the
// local time zone it would read as the day before west of Greenwich.
const DATE_ISO = /^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2})?)?$/;
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

function formatDate (text, options) {
  const t = textOf (text);
  if (t === "") return "";
  const d = DATE_ISO.test (t) ? new Date (t) : new Date (NaN);
  if (Number.isNaN (d.getTime())) return t;
  return d.toLocaleString (undefined, DATE_ONLY.test (t) ? { ...options, timeZone: "UTC" } : options);
}

const shortDate = (t) => formatDate (t, { year: "numeric", month: "short", day: "numeric" });
const shortTime = (t) => formatDate (t, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

function updateHint (u) {
  const latest = textOf (u.latest);
  const checkedAt = textOf (u.checkedAt);

  if (u.checking === true)
    return "Checking" + ELLIPSIS;

  if (u.done !== true && checkedAt === "")
    return u.enabled === true
      ? "Checked once per session, a few seconds after this window opens. A single request for one small file; nothing about you or your system is sent."
      : "Off: nothing is ever requested. Check now asks once.";

  if (u.done === true && u.ok !== true)
    return "Could not check (" + (textOf (u.error) || "no answer") + ")" + (checkedAt ? DOT + shortTime (checkedAt) : "")
         + ". Nothing is sent, nothing is retried on its own.";

  if (u.available === true)
    return "Velmora " + latest + " is available" + (textOf (u.date) ? " (" + shortDate (u.date) + ")" : "")
         + (textOf (u.notes) ? ": " + textOf (u.notes) : "")
         + ". Download opens the site in your browser; nothing is downloaded by the plug-in.";

  return "Up to date" + (latest ? " (latest: " + latest + ")" : "") + (checkedAt ? DOT + "checked " + shortTime (checkedAt) : "") + ".";
}

function paintUpdate() {
  for (const b of $("abupdseg").querySelectorAll ("button"))
    b.classList.toggle ("on", b.dataset.i === (updateState.enabled === true ? "1" : "0"));
  $("abcheck").disabled = updateState.checking === true;
  $("abget").style.display = updateState.available === true ? "" : "none";
  // The switch the user set is still only in memory while the settings file refuses it; the
  // native side keeps trying, and says so. A state without the key is from before it did.
  $("abupdhint").textContent = updateHint (updateState)
    + (updateState.switchSaved === false ? " The switch is not saved yet: Velmora keeps trying while it is loaded." : "");

  const latest = textOf (updateState.latest);
  $("upd").classList.toggle ("on", updateState.available === true && latest !== "" && latest !== textOf (updateState.dismissed));
  $("updtxt").textContent = "Velmora " + latest + " is available";
}

// An answer that is no state keeps the last one.
function setUpdateState (answer) {
  if (asObject (answer) === answer)
    updateState = answer;
  paintUpdate();
}

for (const b of $("abupdseg").querySelectorAll ("button"))
  b.addEventListener ("click", async () => setUpdateState (await fn.updEnable (b.dataset.i === "1")));

$("abcheck").addEventListener ("click", async () => setUpdateState (await fn.updCheck()));
$("abget").addEventListener ("click", () => fn.open ("update"));
$("updgo").addEventListener ("click", () => fn.open ("update"));
$("updx").addEventListener ("click", async () => setUpdateState (await fn.updDismiss (textOf (updateState.latest))));

onNativeEvent ("velmoraUpdate", (received) => {
  updateState = asObject (received);
  paintUpdate();
});

// ---- power -----------------------------------------------------------------------------

// Power: on means not bypassed. The host's own bypass moves it too.
const power = $("pwr");
const bypass = toggleState ("bypass");

function paintPower() {
  power.classList.toggle ("on", ! bypass.getValue());
}

bypass.valueChangedEvent.addListener (paintPower);
power.addEventListener ("click", () => {
  bypass.setValue (! bypass.getValue());
  paintPower();
});
paintPower();

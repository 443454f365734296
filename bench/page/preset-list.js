// Benchmark module, added to the editor's own page: with the user presets the native side holds,
// it measures how long the page stops drawing while the preset list opens, switches to its user
// tab, and is rebuilt after a save and after a delete. A stop is the longest gap between two
// animation frames from the action until the page has settled; the same script runs in Chromium
// (against the page tests' stand-in for the native side) and in the plug-in's real web view. The
// report goes out through the page's error event, whose text the native side writes to stderr.
const frame = () => new Promise ((resolve) => requestAnimationFrame (resolve));
const $ = (selector) => document.querySelector (selector);

// Frames drawn from now on, as their times.
let frames = null;

// The longest task of the page's thread since `record`, where the engine reports long tasks
// (chromium does, WebKit does not): it tells script and layout from drawing.
let longestTask = 0;
if (typeof PerformanceObserver === "function" && (PerformanceObserver.supportedEntryTypes || []).includes ("longtask"))
  new PerformanceObserver ((list) => {
    for (const e of list.getEntries()) longestTask = Math.max (longestTask, e.duration);
  }).observe ({ type: "longtask" });
const tasks = {};

function record() {
  frames = [];
  longestTask = 0;
  const loop = (t) => {
    if (frames === null) return;
    frames.push (performance.now());
    requestAnimationFrame (loop);
  };
  requestAnimationFrame (loop);
}

// The longest gap between frames since `record`, once `settled` holds and three more frames have
// been drawn.
async function stop (settled) {
  while (! settled())
    await frame();
  for (let i = 0; i < 3; ++i)
    await frame();

  const times = frames;
  frames = null;
  let longest = 0;
  for (let i = 1; i < times.length; ++i)
    longest = Math.max (longest, times[i] - times[i - 1]);
  return Math.round (longest);
}

async function measure (action, settled, name) {
  window.__presetListStage = (window.__presetListStage || 0) + 1;
  record();
  await frame();
  await frame();
  action();
  const longest = await stop (settled);
  if (name) tasks[name] = Math.round (longestTask);
  return longest;
}

const listOpen = () => $("#ppanel").classList.contains ("on") && $("#ppanel .list") !== null;
const currentIsUser = () => ! $("#pdel").classList.contains ("dim");

async function run() {
  if (document.readyState !== "complete")
    await new Promise ((resolve) => window.addEventListener ("load", resolve, { once: true }));

  // The page has started once its relays have answered and the native side's first answer, with
  // the presets, has been shown (it writes the version under the service page).
  while ($('[data-param="latence"] .seg button') === null || $('[data-param="latence"] .seg button').parentElement.children.length < 2
         || $("#sver").textContent === "Velmora")
    await frame();
  for (let i = 0; i < 10; ++i)
    await frame();

  // The last user preset becomes the current one: back from Init wraps round to it.
  const before = $("#pname").textContent;
  $("#pprev").click();
  while (! currentIsUser() || $("#pname").textContent === before)
    await frame();
  for (let i = 0; i < 5; ++i)
    await frame();

  const idle = await measure (() => {}, () => true);

  // Opening the list, on the tab of the current (user) preset.
  const open = await measure (() => $("#pname").click(), listOpen, "open");

  // Switching to the factory tab and back to the user presets.
  $('#ppanel .stabs button[data-k="factory"]').click();
  for (let i = 0; i < 3; ++i)
    await frame();
  const tab = await measure (() => $('#ppanel .stabs button[data-k="user"]').click(),
                             () => $('#ppanel .stabs button[data-k="user"]').classList.contains ("on"), "tab");

  // A save whose answer comes while the list is open: saved from the dialog, then the preset
  // before it chosen with the arrow and the list opened on it, all before the answer can come.
  // It has settled once the list, opened on that preset, holds one row more.
  $("#scrim").click();
  for (let i = 0; i < 3; ++i)
    await frame();
  const named = $("#pname").textContent;
  let rowsOpened = Infinity;
  const save = await measure (() => {
    $("#save").click();
    const field = $("#pdlg-name");
    field.value = "Bench " + Date.now();
    field.dispatchEvent (new Event ("input", { bubbles: true }));
    field.dispatchEvent (new KeyboardEvent ("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    $("#pprev").click();
    $("#pname").click();
    rowsOpened = $("#ppanel .list").scrollHeight;
  }, () => listOpen() && $("#ppanel .list").scrollHeight > rowsOpened && $("#pname").textContent !== named && currentIsUser(), "save");

  // The bin, with the list open: the user presets come back without the current one, and the list
  // turns to the factory presets, on Init.
  const del = await measure (() => $("#pdel").click(), () => $("#pname").textContent === "INIT" && listOpen()
                             && $('#ppanel .stabs button[data-k="factory"]').classList.contains ("on")
                             && $("#ppanel .pitem.on")?.textContent === "Init", "delete");

  return { idle, open, tab, save, delete: del, ...(Object.values (tasks).some ((t) => t > 0) ? { longestTasks: tasks } : {}) };
}

run().then ((r) => {
  window.__presetListBench = r;
  window.__JUCE__.backend.emitEvent ("velmoraUiError", { message: "preset-list-bench " + JSON.stringify (r) });
}, (e) => {
  window.__presetListBench = { error: String (e) };
  window.__JUCE__.backend.emitEvent ("velmoraUiError", { message: "preset-list-bench " + JSON.stringify ({ error: String (e) }) });
});

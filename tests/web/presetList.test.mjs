// The preset list with as many user presets as the store reads, in Debian's chromium against the
// stand-in for the native side: its order, its current item, its tabs, the keyboard, and the save
// dialog's keys while a large answer arrives. In a file of its own, for the time such pages take.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pageFiles, serve, launch, openPage, uiErrors, waitFor, sync } from "./pageHarness.mjs";
import { FakeNative, factoryPresets } from "./fakeNative.mjs";

let server, browser;
const START_MS = 60000;

before(async () => {
  server = await serve(pageFiles());
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(native, { overrides = {}, viewport } = {}) {
  const opened = await openPage(browser.context, server.url, { answers: { ...native.answers(), ...overrides }, viewport });
  const { page, host } = opened;
  native.host = host;
  assert.ok(await waitFor(() => page.evaluate(() => document.getElementById("sver").textContent !== "Velmora"), START_MS),
            "the page did not start");
  await sync(page, host);
  return { ...opened, native };
}

async function finish({ page, backend, pageErrors }) {
  assert.deepEqual(uiErrors(backend), []);
  assert.deepEqual(pageErrors, []);
  await page.close();
}

const lastCall = (backend, name) => backend.invocations.filter((c) => c.name === name).at(-1);

const panelsOpen = (page) => page.evaluate(() =>
  ["service", "scrim", "logo", "ppanel", "pdlg"].filter((id) => document.getElementById(id).classList.contains("on")));

const presetState = (page) => page.evaluate(() => ({
  name: document.getElementById("pname").textContent,
  deleteDim: document.getElementById("pdel").classList.contains("dim"),
}));

const presetList = (page) => page.evaluate(() => ({
  tabs: [...document.querySelectorAll("#ppanel .stabs button")].map((b) => [b.textContent, b.classList.contains("on")]),
  items: [...document.querySelectorAll("#ppanel button.pitem")].map((b) => [b.textContent, b.classList.contains("on")]),
}));

const openTab = async (page) => (await presetList(page)).tabs.filter(([, on]) => on).map(([tab]) => tab);

const dialogState = (page) => page.evaluate(() => ({
  open: document.getElementById("pdlg").classList.contains("on"),
  field: document.getElementById("pdlg-name").value,
  focused: document.activeElement === document.getElementById("pdlg-name"),
  hint: document.getElementById("pdlg-hint").textContent,
}));

// As many user presets as the store reads, with numbered names in their order.
const manyPresets = (count) => Object.fromEntries(Array.from({ length: count }, (_, i) =>
  [`Preset ${String(i + 1).padStart(5, "0")}`, { velmora: (i % 1000) / 1000 }]));
const presetNumber = (i) => `Preset ${String(i).padStart(5, "0")}`;

// The items the open list shows, in its order, each with its mark, and where the current one sits.
const shownItems = (page) => page.evaluate(() => {
  const list = document.querySelector("#ppanel .list");
  const items = [...list.querySelectorAll("button.pitem")];
  const on = list.querySelector(".pitem.on");
  const l = list.getBoundingClientRect(), r = on?.getBoundingClientRect();
  return { names: items.map((b) => b.textContent), on: items.filter((b) => b.classList.contains("on")).map((b) => b.textContent),
           offCentre: on ? Math.abs((l.top + l.height / 2) - (r.top + r.height / 2)) : null, scrolled: list.scrollTop };
});

test("a list of 20,000 presets keeps its order, marks the current one in the middle, and scrolls to any other", async () => {
  const user = manyPresets(20000);
  const native = new FakeNative({ presetName: presetNumber(15000), user });
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click("#pname");
  assert.deepEqual(await openTab(page), ["Yours"]);
  const shown = await shownItems(page);
  assert.deepEqual(shown.on, [presetNumber(15000)]);
  assert.ok(shown.offCentre < 1, JSON.stringify(shown.offCentre));
  // What shows is a run of the list in its order, around the current one.
  const first = Number(shown.names[0].slice(7));
  assert.deepEqual(shown.names, shown.names.map((_, i) => presetNumber(first + i)));
  assert.ok(shown.names.includes(presetNumber(15000)));

  // Scrolled to either end, the list shows the presets there, and a click chooses one.
  for (const [end, name] of [["bottom", presetNumber(20000)], ["top", presetNumber(1)]]) {
    await page.evaluate((e) => { const l = document.querySelector("#ppanel .list"); l.scrollTop = e === "top" ? 0 : l.scrollHeight; }, end);
    assert.ok(await waitFor(() => page.locator(`#ppanel button.pitem:text-is("${name}")`).isVisible()), end);
    const around = (await shownItems(page)).names;
    assert.deepEqual(around, [...around].sort(), end);
  }
  await page.click(`#ppanel button.pitem:text-is("${presetNumber(1)}")`);
  assert.deepEqual(await panelsOpen(page), []);
  assert.ok(await waitFor(async () => (await presetState(page)).name === presetNumber(1).toUpperCase()));
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [user[presetNumber(1)]]);

  // The factory tab of the same list, and back.
  await page.click("#pname");
  await page.click('#ppanel .stabs button:has-text("Factory")');
  assert.deepEqual((await presetList(page)).items, Object.keys(factoryPresets).map((n) => [n, false]));
  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.deepEqual((await shownItems(page)).on, [presetNumber(1)]);
  await finish(opened);
});

test("the keyboard goes through a list of 20,000 presets row by row, both ways, and chooses with Enter", async () => {
  const native = new FakeNative({ presetName: presetNumber(10000), user: manyPresets(20000) });
  const opened = await open(native);
  const { page } = opened;
  await page.click("#pname");
  await page.focus("#ppanel .pitem.on");

  // Every row the keyboard reaches, in order, recorded by the page as focus lands on it.
  await page.evaluate(() => {
    window.__reached = [];
    document.addEventListener("focusin", (e) => window.__reached.push(e.target.textContent));
  });
  const reached = async () => page.evaluate(() => window.__reached.splice(0));
  for (let i = 1; i <= 60; ++i) await page.keyboard.press("Tab");
  assert.deepEqual(await reached(), Array.from({ length: 60 }, (_, i) => presetNumber(10001 + i)));
  for (let i = 1; i <= 180; ++i) await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await reached(), Array.from({ length: 180 }, (_, i) => presetNumber(10059 - i)));
  await page.keyboard.press("Enter");
  assert.ok(await waitFor(async () => (await presetState(page)).name === presetNumber(9880).toUpperCase()));
  await finish(opened);
});

test("no key typed into the save dialog is lost while the answer of a save with 20,000 presets arrives", async () => {
  const native = new FakeNative({ presetName: presetNumber(3), user: manyPresets(20000) });
  native.fileLimit = native.fileSize();
  let answer;
  const late = (...args) => new Promise((resolve) => { answer = () => resolve(native.functions().velmoraSaveUserPreset(...args)); });
  const opened = await open(native, { overrides: { velmoraSaveUserPreset: late } });
  const { page } = opened;

  await page.click("#save");
  assert.ok(await waitFor(async () => (await dialogState(page)).focused));
  await page.keyboard.type("Evening");
  await page.keyboard.press("Enter");
  assert.ok(await waitFor(() => answer !== undefined));

  // The file refuses it: the dialog stays, with every key typed meanwhile.
  answer();
  await page.keyboard.type(" at the lake");
  await sync(page, opened.host);
  const dialog = await dialogState(page);
  assert.deepEqual([dialog.open, dialog.field, dialog.focused], [true, "Evening at the lake", true]);
  await finish(opened);
});


/*  The long list at every size the editor window takes, whose scale the surface carries: rows
    wherever it is scrolled, a click choosing the row under the pointer, and a list whose height
    stays put as its blocks fill, before and after the window is resized and the list rebuilt. */

// Scrolls the open list to a fraction of its range and waits until the page has handled the
// scroll and drawn it.
const scrollList = (page, fraction) => page.evaluate(async (f) => {
  const list = document.querySelector("#ppanel .list");
  const target = Math.round(f * (list.scrollHeight - list.clientHeight));
  if (Math.abs(list.scrollTop - target) >= 1) {
    const scrolled = new Promise((resolve) => list.addEventListener("scroll", resolve, { once: true }));
    list.scrollTop = target;
    await scrolled;
  }
  for (let i = 0; i < 2; ++i) await new Promise((resolve) => requestAnimationFrame(resolve));
}, fraction);

// What the open list shows at three heights of its view (near its top, its middle and its bottom): the name of the row there, if any, and the row that a list of equal rows
// holds there, counted from its scroll position. Also the list's height and where to click.
const listAtPoints = (page, count) => page.evaluate((n) => {
  const list = document.querySelector("#ppanel .list");
  const surface = document.querySelector(".plugin");
  const scale = surface.getBoundingClientRect().width / surface.offsetWidth;
  const box = list.getBoundingClientRect();
  const rowHeight = list.scrollHeight / n;
  const x = box.left + box.width / 2;
  // Each point is moved to the middle of the row it falls in, away from the edges between rows,
  // or of the next row inward when that middle is out of view.
  const points = [box.top + 4, box.top + box.height / 2, box.bottom - 4].map((near) => {
    let expected = Math.floor((list.scrollTop + (near - box.top) / scale) / rowHeight);
    const middleOf = (k) => box.top + ((k + 0.5) * rowHeight - list.scrollTop) * scale;
    if (middleOf(expected) > box.bottom - 2) expected -= 1;
    if (middleOf(expected) < box.top + 2) expected += 1;
    const y = middleOf(expected);
    const el = document.elementFromPoint(x, y);
    const row = el && el.closest("button.pitem");
    return { x, y, shown: row ? row.textContent : null, expected };
  });
  return { height: list.scrollHeight, points };
}, count);

const numbered = Array.from({ length: 20000 }, (_, i) => presetNumber(i + 1));

// Every point shows the row a list of equal rows holds there, and the list is as high as it was.
async function checkListAt(page, fraction, height, what, names = numbered) {
  await scrollList(page, fraction);
  const seen = await listAtPoints(page, names.length);
  assert.deepEqual(seen.points.map((p) => p.shown), seen.points.map((p) => names[p.expected] ?? null), `${what}, at ${fraction}`);
  assert.equal(seen.height, height, `${what}: the list's height, at ${fraction}`);
  return seen.points;
}

// A click on a row of the open list, at a point of the screen: that preset becomes the current one.
async function clickRow(opened, point, what) {
  const { page, backend } = opened;
  await page.mouse.click(point.x, point.y);
  assert.ok(await waitFor(async () => (await presetState(page)).name === point.shown.toUpperCase()), `${what}: ${point.shown}`);
  assert.deepEqual(await panelsOpen(page), []);
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, [point.shown], what);
}

const scaleOf = (viewport) => Math.min(viewport.width / 440, viewport.height / 760);

// Each size the editor window takes, and the one it is then resized to with the list open.
const sizes = [
  [{ width: 330, height: 570 }, { width: 787, height: 1360 }],
  [{ width: 440, height: 760 }, { width: 330, height: 570 }],
  [{ width: 787, height: 1360 }, { width: 440, height: 760 }],
];

for (const [viewport, resized] of sizes) {
  const size = (v) => `${v.width} x ${v.height}`;
  test(`a list of 20,000 presets at ${size(viewport)}, then resized to ${size(resized)}, shows and chooses the rows wherever it is scrolled`, async () => {
    const native = new FakeNative({ presetName: presetNumber(5000), user: manyPresets(20000) });
    const opened = await open(native, { viewport });
    const { page } = opened;

    await page.click("#pname");
    const height = (await listAtPoints(page, 20000)).height;
    await checkListAt(page, 0.1, height, "opened");
    const middle = await checkListAt(page, 0.5, height, "opened");
    await checkListAt(page, 1, height, "opened");
    await scrollList(page, 0.5);
    await clickRow(opened, middle[1], "opened, a click in the middle");

    // Opened again on the preset just chosen, the list is built as high as before.
    await page.click("#pname");
    await checkListAt(page, 1, height, "opened again");

    // The window changes size with the list open, then the list is rebuilt at that size.
    await page.setViewportSize(resized);
    await page.waitForFunction((s) => {
      const surface = document.querySelector(".plugin");
      return Math.abs(surface.getBoundingClientRect().width / surface.offsetWidth - s) < 1e-3;
    }, scaleOf(resized), { polling: "raf" });
    await checkListAt(page, 0.5, height, "resized");
    await checkListAt(page, 1, height, "resized");

    await page.click('#ppanel .stabs button:has-text("Factory")');
    await page.click('#ppanel .stabs button:has-text("Yours")');
    const rebuilt = await page.evaluate(() => document.querySelector("#ppanel .list").scrollHeight);
    assert.equal(rebuilt, height, "rebuilt after the resize: the list's height");
    await checkListAt(page, 0.1, height, "rebuilt after the resize");
    const centre = await checkListAt(page, 0.5, height, "rebuilt after the resize");
    const end = await checkListAt(page, 1, height, "rebuilt after the resize");
    assert.equal(end[2].shown, presetNumber(20000));
    await clickRow(opened, end[2], "rebuilt after the resize, a click at the end");

    await page.click("#pname");
    await checkListAt(page, 0.5, height, "opened again after the resize");
    await clickRow(opened, centre[1], "opened again after the resize, a click in the middle");
    await finish(opened);
  });
}

test("a rename with the list of 20,000 presets open takes the old row out and puts the new one last, and every row still chooses its preset", async () => {
  const native = new FakeNative({ presetName: presetNumber(10000), user: manyPresets(20000) });
  let answer;
  const late = (...args) => new Promise((resolve) => { answer = () => resolve(native.functions().velmoraSaveUserPreset(...args)); });
  const opened = await open(native, { overrides: { velmoraSaveUserPreset: late } });
  const { page, backend } = opened;

  await page.click("#save");
  assert.ok(await waitFor(async () => (await dialogState(page)).focused));
  await page.fill("#pdlg-name", "Evening");
  await page.click("#pdlg-rename");
  assert.ok(await waitFor(() => answer !== undefined));
  await page.click("#pname");
  const height = (await listAtPoints(page, 20000)).height;

  answer();
  assert.ok(await waitFor(async () => (await presetState(page)).name === "EVENING"));
  await sync(page, opened.host);
  assert.deepEqual(lastCall(backend, "velmoraDeleteUserPreset").params, [presetNumber(10000)]);
  assert.deepEqual(await openTab(page), ["Yours"]);
  const shown = await shownItems(page);
  assert.deepEqual(shown.on, ["Evening"]);
  // The list has turned to its new current row, at its end.
  assert.ok(await page.evaluate(() => {
    const l = document.querySelector("#ppanel .list").getBoundingClientRect();
    const r = document.querySelector("#ppanel .pitem.on").getBoundingClientRect();
    return r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5;
  }));

  const names = [...numbered.slice(0, 9999), ...numbered.slice(10000), "Evening"];
  await checkListAt(page, 1, height, "renamed", names);
  const middle = await checkListAt(page, 0.5, height, "renamed", names);
  const first = await checkListAt(page, 0, height, "renamed", names);
  assert.equal(first[0].shown, presetNumber(1));
  await scrollList(page, 0.5);
  await clickRow(opened, middle[2], "renamed, a click in the middle");
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [native.user[middle[2].shown]]);
  await finish(opened);
});

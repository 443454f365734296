// The page's controls in Debian's chromium, bound through JUCE's relay protocol to a stand-in
// for the plug-in's parameters: what a gesture on the page makes the host see, and what the
// page shows when the host moves a parameter.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { pageFiles, serve, launch, openPage, uiErrors, waitFor, sync, hostIndices } from "./pageHarness.mjs";

const initAnswer = { presetName: "Init", version: "1.1.0", indices: hostIndices, standalone: false };
const DASH = "\u2014";

let server, browser;

// A busy machine takes its time to draw the page's first frames, the more so at twice its size.
const START_MS = 60000;

before(async () => {
  server = await serve(pageFiles());
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens the page and waits until every relay has had its initial update.
async function open({ viewport, answers = { velmoraInit: initAnswer } } = {}) {
  const opened = await openPage(browser.context, server.url, { answers, viewport });
  const { page, host } = opened;
  assert.ok(await waitFor(() => page.evaluate(() => document.querySelectorAll('[data-param="latence"] .seg button').length === 2), START_MS),
            "the relays' initial updates did not arrive");
  await sync(page, host);
  return opened;
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

const dial = (id) => `.knob[data-param="${id}"] .dial`;
const valueText = (id) => `.knob[data-param="${id}"] .knob-val`;

async function dragKnob(page, id, path, { shift = false } = {}) {
  const { x, y } = await centreOf(page, dial(id));
  await page.mouse.move(x, y);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.down();
  for (const dy of path) await page.mouse.move(x, y + dy, { steps: 5 });
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

function assertNear(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);
}

// What the host saw of one parameter: exactly one gesture, every value inside it.
function oneGesture(host, id) {
  const seen = host.gestures(id);
  assert.deepEqual(seen.outside, [], `${id}: values outside a gesture`);
  assert.equal(seen.unfinished, undefined, `${id}: a gesture never ended`);
  assert.equal(seen.gestures.length, 1, `${id}: ${JSON.stringify(host.log)}`);
  return seen.gestures[0];
}

// ---- knobs -----------------------------------------------------------------------------

const drags = [
  { what: "the big knob dragged 100 px up", id: "velmora", path: [-100], expected: 0.86, text: "86 %" },
  { what: "the big knob dragged 100 px up with Shift", id: "velmora", path: [-100], shift: true, expected: 0.572, text: "57 %" },
  { what: "the big knob dragged out and back", id: "velmora", path: [-100, 40, 0], expected: 0.5, text: "50 %" },
  { what: "the big knob dragged far beyond the top", id: "velmora", path: [-600], expected: 1, text: "100 %" },
  { what: "a small knob dragged 50 px down", id: "mix", path: [50], expected: 0.7, text: "70 %" },
  // A drag counts the pointer's own pixels, whatever the surface's scale.
  { what: "the big knob at scale 2 dragged 100 px up", id: "velmora", path: [-100], expected: 0.86, text: "86 %",
    viewport: { width: 880, height: 1520 } },
  { what: "the big knob at scale 0.75 dragged 100 px up", id: "velmora", path: [-100], expected: 0.86, text: "86 %",
    viewport: { width: 330, height: 570 } },
  { what: "a small knob at scale 2 dragged 50 px down", id: "mix", path: [50], expected: 0.7, text: "70 %",
    viewport: { width: 880, height: 1520 } },
];

for (const { what, id, path, shift, expected, text, viewport } of drags) {
  test(`${what} sets ${expected} in one gesture`, async () => {
    const { page, host, backend, pageErrors } = await open({ viewport });
    await dragKnob(page, id, path, { shift });
    await sync(page, host);

    const values = oneGesture(host, id);
    assertNear(host.values[id], expected, 1e-9, id);
    if (values.length > 0) assertNear(values[values.length - 1], expected, 1e-9, "last value of the gesture");
    assert.equal(await page.textContent(valueText(id)), text);
    assert.equal(await page.getAttribute(dial(id), "aria-valuenow"), String(Math.round(expected * 100)));
    assert.equal(await page.getAttribute(dial(id), "aria-valuetext"), text);
    // Released, the dial lets go of the focus.
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), dial(id)), false);
    assert.deepEqual(uiErrors(backend), []);
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
}

const keys = [
  { key: "ArrowUp", from: 0.5, to: 0.52 },
  { key: "ArrowRight", from: 0.5, to: 0.52 },
  { key: "ArrowDown", from: 0.5, to: 0.48 },
  { key: "ArrowLeft", from: 0.5, to: 0.48 },
  { key: "Shift+ArrowUp", from: 0.5, to: 0.502 },
  { key: "Shift+ArrowLeft", from: 0.5, to: 0.498 },
  { key: "PageUp", from: 0.5, to: 0.6 },
  { key: "PageDown", from: 0.5, to: 0.4 },
  { key: "Home", from: 0.5, to: 0 },
  { key: "End", from: 0.5, to: 1 },
  { key: "ArrowUp", from: 0.99, to: 1 },
  { key: "ArrowDown", from: 0.01, to: 0 },
  { key: "PageDown", from: 0.05, to: 0 },
];

test("keys on the focused dial: each press is one whole gesture of its step", async () => {
  const { page, host } = await open();

  for (const { key, from, to } of keys) {
    await host.set("shimmer", from);
    await sync(page, host);
    host.clear();

    await page.focus(dial("shimmer"));
    await page.keyboard.press(key);
    await sync(page, host);

    const values = oneGesture(host, "shimmer");
    assert.equal(values.length, 1, `${key} from ${from}`);
    assertNear(host.values.shimmer, to, 1e-9, `${key} from ${from}`);
  }

  // Three presses, three gestures.
  await host.set("shimmer", 0.5);
  await sync(page, host);
  host.clear();
  for (let i = 0; i < 3; ++i) await page.keyboard.press("ArrowUp");
  await sync(page, host);
  assert.deepEqual(host.gestures("shimmer").gestures.map((g) => g.length), [1, 1, 1]);
  assertNear(host.values.shimmer, 0.56, 1e-9, "after three presses");

  // Other keys are left alone: nothing reaches the host, and their default is not taken away.
  host.clear();
  await page.evaluate(() => {
    window.__prevented = [];
    document.addEventListener("keydown", (e) => window.__prevented.push(e.defaultPrevented));
  });
  for (const key of ["a", "Enter", "Tab"]) await page.keyboard.press(key);
  await sync(page, host);
  assert.deepEqual(host.log, []);
  const prevented = await page.evaluate(() => window.__prevented);
  assert.deepEqual(prevented, [false, false, false]);
  await page.close();
});

// ---- the page's own values and the host's echoes --------------------------------------

// The native side sends every value it takes back to the page. Those echoes travel behind the
// page's next presses and clicks, so one can arrive after the page has already set a newer value.
const gestureEnds = (host, id) => host.log.filter((e) => e.id === id && e.type === "end").length;

async function untilHostHeard(host, id, count) {
  assert.ok(await waitFor(() => gestureEnds(host, id) === count), `${id}: ${JSON.stringify(host.log)}`);
}

test("a key press steps from the value the page last set, whatever echoes are still on their way", async () => {
  const { page, host } = await open();
  await host.set("shimmer", 0.5);
  await sync(page, host);
  host.clear();
  await page.focus(dial("shimmer"));

  host.hold();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 2);
  // The first press's echo arrives, the second's is still on its way.
  await host.deliver(1);
  assert.equal(await page.textContent(valueText("shimmer")), "54 %");
  assert.equal(await page.getAttribute(dial("shimmer"), "aria-valuenow"), "54");

  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 3);
  await host.deliver();
  await sync(page, host);

  const seen = host.gestures("shimmer");
  assert.deepEqual(seen.gestures.map((g) => g.length), [1, 1, 1], JSON.stringify(host.log));
  seen.gestures.forEach(([v], i) => assertNear(v, 0.52 + 0.02 * i, 1e-9, `press ${i + 1}`));
  assertNear(host.values.shimmer, 0.56, 1e-9, "after three presses");
  assert.equal(await page.textContent(valueText("shimmer")), "56 %");
  await page.close();
});

test("a typed value and a drag start from the value the page last set, whatever echoes are still on their way", async () => {
  const { page, host } = await open();
  await host.set("mix", 0.5);
  await sync(page, host);
  host.clear();
  await page.focus(dial("mix"));

  host.hold();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "mix", 2);
  await host.deliver(1);

  // The field offers the value last set, not the older one just echoed.
  await page.click(valueText("mix"));
  const field = '.knob[data-param="mix"] input.valedit';
  assert.equal(await page.inputValue(field), "54");
  await page.keyboard.press("Escape");

  // 50 pixels down from 0.54 on a small knob: 0.3 less.
  await dragKnob(page, "mix", [50]);
  await untilHostHeard(host, "mix", 3);
  await host.deliver();
  await sync(page, host);

  assertNear(host.values.mix, 0.24, 1e-9, "mix");
  assert.equal(await page.textContent(valueText("mix")), "24 %");
  await page.close();
});

test("a click on the power button flips the value the page last set, whatever echoes are still on their way", async () => {
  const { page, host } = await open();
  const isOn = () => page.evaluate(() => document.getElementById("pwr").classList.contains("on"));

  host.hold();
  await page.click("#pwr");
  await page.click("#pwr");
  await untilHostHeard(host, "bypass", 2);
  // The first click's echo (bypassed) arrives after the second click has set the power on again.
  await host.deliver(1);
  assert.equal(await isOn(), true);

  await page.click("#pwr");
  await untilHostHeard(host, "bypass", 3);
  await host.deliver();
  await sync(page, host);

  assert.deepEqual(host.gestures("bypass").gestures, [[true], [false], [true]]);
  assert.equal(host.values.bypass, true);
  assert.equal(await isOn(), false);
  await page.close();
});

test("a segment control keeps the choice last clicked while older echoes arrive", async () => {
  const { page, host } = await open();
  await page.evaluate(() => document.getElementById("service").classList.add("on"));
  const lit = () => page.evaluate(() => [...document.querySelectorAll('[data-param="latence"] .seg button')].map((b) => b.classList.contains("on")));

  host.hold();
  await page.click('[data-param="latence"] button[data-i="1"]');
  await page.click('[data-param="latence"] button[data-i="0"]');
  await untilHostHeard(host, "latence", 2);
  await host.deliver(1);
  assert.deepEqual(await lit(), [true, false], "the echo of the first click does not light it again");

  await host.deliver();
  await sync(page, host);
  assert.equal(host.values.latence, 0);
  assert.deepEqual(await lit(), [true, false]);
  await page.close();
});

test("the host's own moves still reach the page around the values it sets", async () => {
  const { page, host } = await open();
  await host.set("shimmer", 0.5);
  await sync(page, host);
  await page.focus(dial("shimmer"));
  const shown = () => page.textContent(valueText("shimmer"));

  // A host move sent before the host took the page's value is older than that value.
  host.hold();
  await host.set("shimmer", 0.3);
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 1);
  await host.deliver();
  await sync(page, host);
  assertNear(host.values.shimmer, 0.52, 1e-9, "the page's value");
  assert.equal(await shown(), "52 %");

  // A host move after the echo is newer: the page follows it, and steps from it.
  host.hold();
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 2);
  await host.set("shimmer", 0.3);
  await host.deliver();
  await sync(page, host);
  assert.equal(await shown(), "30 %");

  // The host already holds the value the page sends, so no echo comes back for it; what the
  // host does next still shows.
  host.hold();
  await host.set("shimmer", 0.32);
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 3);
  await host.deliver();
  await sync(page, host);
  assertNear(host.values.shimmer, 0.32, 1e-9, "the page's value");
  await host.set("shimmer", 0.8);
  await sync(page, host);
  assert.equal(await shown(), "80 %");
  await page.keyboard.press("ArrowDown");
  await sync(page, host);
  assertNear(host.values.shimmer, 0.78, 1e-9, "a step from the host's last move");
  await page.close();
});

// What a web view tells its page when it is hidden and shown again.
async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

test("a value whose echo was lost while the web view was hidden does not keep the host's later moves out", async () => {
  const { page, host } = await open();
  await host.set("shimmer", 0.5);
  await sync(page, host);
  await page.focus(dial("shimmer"));

  host.hold();
  await page.keyboard.press("ArrowUp");
  await untilHostHeard(host, "shimmer", 1);
  host.drop();
  await setHidden(page, true);
  await setHidden(page, false);

  await host.set("shimmer", 0.8);
  await sync(page, host);
  assert.equal(await page.textContent(valueText("shimmer")), "80 %");
  await page.close();
});

const entries = [
  { what: "a percentage with a comma", id: "shimmer", typed: "12,5%", commit: "Enter", expected: 0.125 },
  { what: "a plain number", id: "mix", typed: "40", commit: "Enter", expected: 0.4 },
  { what: "a number with spaces and a sign", id: "mix", typed: " 75 % ", commit: "Enter", expected: 0.75 },
  { what: "a number beyond the range", id: "pulsation", typed: "250", commit: "Enter", expected: 1 },
  { what: "a number committed by leaving the field", id: "velmora", typed: "30", commit: "blur", expected: 0.3 },
  { what: "letters", id: "shimmer", typed: "abc", commit: "Enter", expected: null },
  { what: "an empty field", id: "mix", typed: "", commit: "Enter", expected: null },
  { what: "a blank field", id: "mix", typed: "   ", commit: "blur", expected: null },
  { what: "a number then Escape", id: "shimmer", typed: "90", commit: "Escape", expected: null },
];

for (const { what, id, typed, commit, expected } of entries) {
  test(`typing ${what} ${expected === null ? "sends nothing" : `sets ${expected} once`}`, async () => {
    const { page, host } = await open();
    const before = host.values[id];
    const shown = await page.textContent(valueText(id));

    await page.click(valueText(id));
    const field = `.knob[data-param="${id}"] input.valedit`;
    assert.equal(await page.inputValue(field), String(Math.round(before * 100)));
    assert.ok(await page.evaluate((s) => document.activeElement === document.querySelector(s), field));

    await page.fill(field, typed);
    if (commit === "blur") await page.mouse.click(5, 700);
    else await page.keyboard.press(commit);
    // Leaving the field after Enter must not commit a second time.
    await page.mouse.click(5, 700);
    await sync(page, host);

    assert.equal(await page.locator(field).count(), 0, "the field is gone");
    if (expected === null) {
      assert.deepEqual(host.log, []);
      assert.equal(host.values[id], before);
      assert.equal(await page.textContent(valueText(id)), shown);
    } else {
      assert.deepEqual(oneGesture(host, id).length, 1);
      assertNear(host.values[id], expected, 1e-9, id);
      assert.equal(await page.textContent(valueText(id)), Math.round(expected * 100) + " %");
    }
    await page.close();
  });
}

// The boxes of everything on the plate but one knob's value text, and that text's box.
const plateBoxes = (page, text) => page.evaluate((s) => {
  const txt = document.querySelector(s);
  window.__watched ??= [...document.querySelectorAll(".plate *, footer, footer *")].filter((el) => el !== txt);
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const name = (el) => el.localName + (el.getAttribute("class") ? "." + el.getAttribute("class") : "")
                     + (el.closest("[data-param]") ? ` in ${el.closest("[data-param]").dataset.param}` : "");
  return { boxes: window.__watched.map((el) => [name(el), ...box(el)]), text: txt && box(txt) };
}, text);

for (const id of ["velmora", "mix"]) {
  test(`the value field of ${id} stands where its value text stood, and nothing else on the plate moves`, async () => {
    const { page } = await open();
    const before = await plateBoxes(page, valueText(id));

    await page.click(valueText(id));
    const field = await page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom];
    }, `.knob[data-param="${id}"] input.valedit`);
    const during = await plateBoxes(page, null);

    const moved = during.boxes.filter((b, i) => JSON.stringify(b) !== JSON.stringify(before.boxes[i]));
    assert.deepEqual(moved, [], "moved while the field is open");
    const [left, top, right, bottom] = before.text;
    assertNear(field[1], top, 0.01, "top");
    assertNear(field[3], bottom, 0.01, "bottom");
    assertNear((field[0] + field[2]) / 2, (left + right) / 2, 0.01, "centre");
    assertNear(field[2] - field[0], 64, 0.01, "width");

    await page.keyboard.press("Escape");
    assert.deepEqual((await plateBoxes(page, null)).boxes, before.boxes, "the plate after the field closed");
    await page.close();
  });
}

// A value entry the keyboard ends gives the keyboard back to the knob's dial, not to the page's body.
for (const end of ["Enter", "Escape"]) {
  test(`a value entry ended by ${end} gives the keyboard back to the dial`, async () => {
    const { page, host } = await open();
    await page.click(valueText("shimmer"));
    await page.fill('.knob[data-param="shimmer"] input.valedit', "40");
    await page.keyboard.press(end);
    await sync(page, host);
    assert.ok(await page.evaluate((s) => document.activeElement === document.querySelector(s), dial("shimmer")));

    // The arrow keys then move the knob from the value the entry left.
    const from = host.values.shimmer;
    await page.keyboard.press("ArrowUp");
    await sync(page, host);
    assertNear(host.values.shimmer, from + 0.02, 1e-9, "shimmer");
    await page.close();
  });
}

// A click elsewhere commits the entry and leaves the focus where the click put it: the next key
// press must not move the knob the user has left.
test("a value entry ended by a click on the plate leaves the keyboard off the dial", async () => {
  const { page, host } = await open();
  await page.click(valueText("pulsation"));
  await page.fill('.knob[data-param="pulsation"] input.valedit', "33");
  await page.mouse.click(5, 700);
  await sync(page, host);
  assertNear(host.values.pulsation, 0.33, 1e-9, "the committed entry");

  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  host.clear();
  for (const key of ["Home", "ArrowUp", "End"]) await page.keyboard.press(key);
  await sync(page, host);
  assert.deepEqual(host.log, []);
  assert.equal(await page.textContent(valueText("pulsation")), "33 %");
  await page.close();
});

// The pixels that differ between two screenshots of the same clip, in page coordinates.
const changedPixels = (page, clip, before, after) => page.evaluate(async ({ clip, a, b }) => {
  const pixels = async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
    g.drawImage(bitmap, 0, 0);
    return g.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  const [p, q] = [await pixels(a), await pixels(b)];
  const changed = [];
  for (let y = 0; y < p.height; ++y)
    for (let x = 0; x < p.width; ++x) {
      const i = 4 * (y * p.width + x);
      const d = Math.abs(p.data[i] - q.data[i]) + Math.abs(p.data[i + 1] - q.data[i + 1]) + Math.abs(p.data[i + 2] - q.data[i + 2]);
      if (d > 60) changed.push([clip.x + x + 0.5, clip.y + y + 0.5]);
    }
  return changed;
}, { clip, a: [...before], b: [...after] });

const boxOf = (page, selector) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}, selector);

// The keyboard's mark on a dial is drawn inside the dial's disc: it never crosses the knob's name
// or its value, and is no square around the whole dial.
for (const { id, how } of [{ id: "pulsation", how: "Enter" }, { id: "velmora", how: "Enter" }, { id: "mix", how: "Escape" },
                           { id: "shimmer", how: "Tab" }]) {
  test(`the focus mark of the ${id} dial reached by ${how} stays off its name and value`, async () => {
    const { page, host } = await open();
    await page.evaluate(() => document.fonts.ready);
    const knob = await boxOf(page, `.knob[data-param="${id}"]`);
    const clip = { x: knob.left - 12, y: knob.top - 12, width: knob.right - knob.left + 24, height: knob.bottom - knob.top + 24 };
    const before = await page.screenshot({ clip });

    if (how === "Tab") {
      // From the knob before it, as the browser moves the keyboard on its own.
      await page.focus(dial("pulsation"));
      await page.keyboard.press("Tab");
    } else {
      await page.click(valueText(id));
      await page.keyboard.press(how);
    }
    await sync(page, host);
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), dial(id)), true);
    const after = await page.screenshot({ clip });

    const changed = await changedPixels(page, clip, before, after);
    assert.ok(changed.length > 100, `no visible mark: ${changed.length} pixels changed`);

    const d = await boxOf(page, dial(id));
    const cx = (d.left + d.right) / 2, cy = (d.top + d.bottom) / 2, r = (d.right - d.left) / 2;
    const outside = changed.filter(([x, y]) => Math.hypot(x - cx, y - cy) > r);
    assert.deepEqual(outside.slice(0, 5), [], `${outside.length} pixels of the mark outside the dial's disc`);

    for (const label of [".knob-name", ".knob-val"]) {
      const b = await boxOf(page, `.knob[data-param="${id}"] ${label}`);
      const over = changed.filter(([x, y]) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom);
      assert.deepEqual(over.slice(0, 5), [], `${over.length} pixels of the mark over ${label}`);
    }
    await page.close();
  });
}

// The value field shows its own edge, 1 px of coral ink, with a halo of the page's accent around
// it: no browser ring over it, the same in every engine.
test("the value field's focus mark is the page's own", async () => {
  const { page } = await open();
  await page.click(valueText("shimmer"));
  const style = await page.evaluate(() => {
    const c = getComputedStyle(document.querySelector("input.valedit"));
    return { outline: c.outlineStyle, border: [c.borderTopWidth, c.borderTopStyle, c.borderTopColor], shadow: c.boxShadow };
  });
  assert.equal(style.outline, "none");
  assert.deepEqual(style.border, ["1px", "solid", "rgb(204, 63, 60)"]);
  assert.match(style.shadow, /^rgba\(255, 94, 91, [0-9.]+\) 0px 0px 0px 2px$/);
  await page.close();
});

test("double-click restores a knob's default in one gesture that holds the value", async () => {
  const { page, host } = await open();

  for (const [id, from, def, text] of [["mix", 0.3, 1, "100 %"], ["velmora", 0.9, 0.5, "50 %"], ["shimmer", 0.7, 0, "0 %"]]) {
    await host.set(id, from);
    await sync(page, host);
    host.clear();

    await page.dblclick(dial(id));
    await sync(page, host);

    const seen = host.gestures(id);
    assert.deepEqual(seen.outside, []);
    assert.deepEqual(seen.gestures.filter((g) => g.length > 0), [[def]], `${id}: ${JSON.stringify(host.log)}`);
    assert.equal(host.values[id], def);
    assert.equal(await page.textContent(valueText(id)), text);
  }
  await page.close();
});

test("a right-click during a drag ends it: the knob no longer follows the mouse", async () => {
  const { page, host } = await open();
  const { x, y } = await centreOf(page, dial("mix"));
  await host.set("mix", 0.5);
  await sync(page, host);
  host.clear();

  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 20, { steps: 4 });
  await page.mouse.click(x, y - 20, { button: "right" });
  await page.mouse.move(x, y - 60, { steps: 4 });
  await page.mouse.up();
  await sync(page, host);

  const values = oneGesture(host, "mix");
  assertNear(host.values.mix, 0.62, 1e-9, "mix");
  assert.ok(values.every((v) => v <= 0.62 + 1e-9), JSON.stringify(values));
  await page.close();
});

// ---- drawing and host echo -------------------------------------------------------------

test("a host change redraws the knobs, the decorative lines and the texts", async () => {
  const { page, host } = await open();

  const look = () => page.evaluate(() => ({
    mix: document.querySelector('.knob[data-param="mix"] .knob-val').textContent,
    mixNow: document.querySelector('.knob[data-param="mix"] .dial').getAttribute("aria-valuenow"),
    mixArc: document.querySelector('.knob[data-param="mix"] .value').getAttribute("d"),
    lit: document.querySelectorAll(".knob.hero .tick.on").length,
    ticks: document.querySelectorAll(".knob.hero .tick").length,
    rotation: document.querySelector(".knob.hero .rot").getAttribute("transform"),
    shadow: [...document.querySelectorAll(".knob.hero feOffset")].map((o) => [o.getAttribute("dx"), o.getAttribute("dy")])[0],
    lines: document.querySelector(".ondes path").getAttribute("opacity"),
  }));

  // Defaults: the big knob at 50 % points straight up, half its ticks lit.
  let seen = await look();
  assert.equal(seen.ticks, 60);
  assert.equal(seen.lit, 30);
  assert.equal(seen.rotation, "rotate(0.00 37 37)");
  // Light from (-0.6, -0.8): a pointer straight up throws its groove shadow (0.3, 0.4).
  assert.deepEqual(seen.shadow, ["0.300", "0.400"]);
  assert.equal(seen.mix, "100 %");

  await host.set("mix", 0.5);
  await host.set("velmora", 1);
  await sync(page, host);
  seen = await look();
  assert.equal(seen.mix, "50 %");
  assert.equal(seen.mixNow, "50");
  // From -135 degrees to straight up on radius 31 around (37, 37).
  assert.match(seen.mixArc, /^M15\.08 58\.92A31 31 0 0 1 37\.00 6\.00$/);
  assert.equal(seen.lit, 60);
  assert.equal(seen.rotation, "rotate(135.00 37 37)");
  assert.equal(seen.lines, "0.3500");

  await host.set("mix", 0.002);
  await host.set("velmora", 0);
  await sync(page, host);
  seen = await look();
  assert.equal(seen.mixArc, "", "no arc below 0.4 %");
  assert.equal(seen.mix, "0 %");
  assert.equal(seen.lit, 0);
  assert.equal(seen.lines, "0.1400");

  // The host's moves are not sent back as page gestures.
  assert.deepEqual(host.log, []);
  await page.close();
});

test("values that are not numbers draw as 0 and read as a dash, and nothing goes back", async () => {
  const { page, host } = await open();
  await host.set("lowcuton", true);
  for (const [id, value] of [["mix", null], ["velmora", "x"], ["lowcuthz", {}]])
    await host.raw(id, { eventType: "valueChanged", value });
  await sync(page, host);

  const seen = await page.evaluate(() => ({
    mix: document.querySelector('.knob[data-param="mix"] .knob-val').textContent,
    mixNow: document.querySelector('.knob[data-param="mix"] .dial').getAttribute("aria-valuenow"),
    hero: document.querySelector('.knob.hero .knob-val').textContent,
    lit: document.querySelectorAll(".knob.hero .tick.on").length,
    low: document.querySelector(".vlo").textContent,
    curve: document.querySelector(".filters .curve").getAttribute("d"),
  }));
  assert.equal(seen.mix, DASH);
  assert.equal(seen.mixNow, "0");
  assert.equal(seen.hero, DASH);
  assert.equal(seen.lit, 0);
  assert.equal(seen.low, DASH);
  assert.ok(!seen.curve.includes("NaN"), seen.curve);
  assert.deepEqual(host.log, []);
  await page.close();
});

test("names, help texts and accessibility of the knobs", async () => {
  const { page } = await open();
  const knobs = await page.evaluate(() => [...document.querySelectorAll(".knob")].map((k) => {
    const d = k.querySelector(".dial");
    return {
      id: k.dataset.param, host: k.parentElement.id, title: k.title, name: k.querySelector(".knob-name").textContent,
      role: d.getAttribute("role"), label: d.getAttribute("aria-label"), tab: d.tabIndex,
      min: d.getAttribute("aria-valuemin"), max: d.getAttribute("aria-valuemax"),
    };
  }));

  assert.deepEqual(knobs.map((k) => [k.host, k.id, k.name]),
                   [["hero", "velmora", "Velmora"], ["row", "pulsation", "Pulsation"], ["row", "shimmer", "Shimmer"], ["row", "mix", "Mix"]]);
  for (const k of knobs) {
    assert.equal(k.role, "slider");
    assert.equal(k.label, k.name);
    assert.equal(k.tab, 0);
    assert.equal(k.min, "0");
    assert.equal(k.max, "100");
  }
  assert.equal(knobs[0].title, `VELMORA ${DASH} how far back you go. Drag up/down, Shift for fine, arrows, double-click resets to 50 %, click the value to type.`);
  assert.equal(knobs[3].title, `MIX ${DASH} dry (delayed to stay aligned) to wet.`);
  assert.equal(await page.getAttribute(".filters .frame", "title"),
               `WET FILTERS ${DASH} drag a handle to set its frequency, click it to switch that filter on or off. `
               + "They shape the wet signal only, 12 dB/oct; the dry is untouched, and off costs nothing at all.");
  // The big knob shows no name.
  assert.equal(await page.isVisible(".knob.hero .knob-name"), false);
  await page.close();
});

test("the decorative lines lie straight and evenly spaced at rest", async () => {
  const { page, host } = await open();
  await host.set("velmora", 0);
  await sync(page, host);

  const lines = await page.evaluate(() => {
    const svg = document.querySelector(".plate > svg.ondes");
    const path = svg.querySelector("path");
    return {
      first: document.querySelector(".plate").firstElementChild === svg,
      viewBox: svg.getAttribute("viewBox"), width: svg.getAttribute("width"), hidden: svg.getAttribute("aria-hidden"),
      stroke: path.getAttribute("stroke-width"), d: path.getAttribute("d"),
    };
  });
  assert.ok(lines.first);
  assert.equal(lines.viewBox, "0 0 527 316.18");
  assert.equal(lines.width, "440");
  assert.equal(lines.hidden, "true");
  assert.equal(lines.stroke, (0.7 * 527 / 440).toFixed(3));

  const strokes = lines.d.split("M").filter(Boolean).map((l) => l.split("L").map((p) => p.trim().split(/\s+/).map(Number)));
  assert.equal(strokes.length, 33);
  strokes.forEach((points, i) => {
    assert.equal(points.length, 181);
    assert.deepEqual(points[0], [0, +(34.25 + i * 7.74).toFixed(2)]);
    assert.ok(points.every(([, y]) => Math.abs(y - (34.25 + i * 7.74)) < 0.006), `line ${i}`);
  });
  await page.close();
});

// ---- filter graph ----------------------------------------------------------------------

// Frame geometry: drawing x in 0..340 maps onto the frame's box on screen.
const xOf = (f) => Math.log(f / 20) / Math.log(1000) * 340;

async function frame(page) {
  const box = await page.locator(".filters .frame").boundingBox();
  return { box, at: (x) => box.x + x * box.width / 340, y: box.y + box.height / 2 };
}

async function clickFrame(page, x, moveBy = 0) {
  const f = await frame(page);
  await page.mouse.move(f.at(x), f.y);
  await page.mouse.down();
  if (moveBy) await page.mouse.move(f.at(x) + moveBy, f.y, { steps: 3 });
  await page.mouse.up();
}

for (const viewport of [{ width: 440, height: 760 }, { width: 880, height: 1520 }]) {
  const scale = viewport.width / 440;

  test(`filter graph at scale ${scale}: a click switches the nearer filter, a drag sets its frequency`, async () => {
    const { page, host } = await open({ viewport });

    // A click on the low cut's handle switches it on, a second one off again.
    await clickFrame(page, xOf(130));
    await sync(page, host);
    assert.equal(host.values.lowcuton, true);
    assert.equal(await page.textContent(".vlo"), "130 Hz");
    assert.deepEqual(host.gestures("lowcuthz").gestures, [[]], "the frequency's gesture holds no value");
    await clickFrame(page, xOf(130) + 2);
    await sync(page, host);
    assert.equal(host.values.lowcuton, false);
    assert.equal(await page.textContent(".vlo"), "low cut off");
    assert.ok(await page.evaluate(() => document.querySelector(".vlo").classList.contains("off")));

    // A move of a few pixels is still a click.
    host.clear();
    await clickFrame(page, xOf(6500), 3);
    await sync(page, host);
    assert.equal(host.values.highcuton, true);
    assert.equal(host.values.highcuthz, 6500);

    // A drag of the (off) low cut to about 200 Hz sets it there and switches it on.
    host.clear();
    await host.set("lowcuton", false);
    const f = await frame(page);
    await page.mouse.move(f.at(xOf(130)), f.y);
    await page.mouse.down();
    await page.mouse.move(f.at(xOf(200)), f.y + 20, { steps: 8 });
    await page.mouse.up();
    await sync(page, host);
    // One screen pixel is about 4 Hz here at scale 1: the pointer lands on a whole pixel.
    assertNear(host.values.lowcuthz, 200, 4.5 / scale, "low cut");
    assert.equal(host.values.lowcuton, true);
    assert.equal(oneGesture(host, "lowcuthz").length > 0, true);
    assert.equal(await page.textContent(".vlo"), Math.round(host.values.lowcuthz) + " Hz");
    assert.equal(host.gestures("highcuthz").gestures.length, 0, "the other filter is untouched");
    await page.close();
  });
}

// The pointer may move 4 of its own pixels sideways and still click, whatever the surface's scale.
const sideways = [
  { scale: 0.75, moveBy: 4, drag: false },
  { scale: 0.75, moveBy: 5, drag: true },
  { scale: 2, moveBy: 4, drag: false },
  { scale: 2, moveBy: 5, drag: true },
];

for (const { scale, moveBy, drag } of sideways) {
  test(`at scale ${scale} a sideways move of ${moveBy} px is ${drag ? "a drag" : "a click"}`, async () => {
    const { page, host } = await open({ viewport: { width: 440 * scale, height: 760 * scale } });
    await clickFrame(page, xOf(130), moveBy);
    await sync(page, host);
    // Either way a filter that was off switches on; only a drag moves its frequency.
    assert.equal(host.values.lowcuton, true);
    assert.equal(host.values.lowcuthz > 130, drag, String(host.values.lowcuthz));
    await page.close();
  });
}

test("the handles at 20 Hz and 20 kHz are drawn whole, the drawing stays inside the rounded frame", async () => {
  const { page, host } = await open();
  for (const [id, v] of [["lowcuthz", 20], ["lowcuton", true], ["highcuthz", 20000], ["highcuton", true]])
    await host.set(id, v);
  await sync(page, host);

  const seen = await page.evaluate(() => {
    const frame = document.querySelector(".filters .frame").getBoundingClientRect();
    const point = (id) => document.querySelector(`.filters .handle[data-param="${id}"] .point`).getBoundingClientRect();
    // What the pointer meets at a point: a handle by its id, else the element's class.
    const at = (x, y) => {
      const el = document.elementFromPoint(x, y);
      const handle = el && el.closest(".handle");
      return handle ? handle.dataset.param : el && el.getAttribute("class");
    };
    const lo = point("lowcuton"), hi = point("highcuton");
    const middle = (r) => (r.top + r.bottom) / 2;
    return {
      centres: [(lo.left + lo.right) / 2 - frame.left, (hi.left + hi.right) / 2 - frame.right],
      outerHalves: [at(lo.left + 1.5, middle(lo)), at(hi.right - 1.5, middle(hi))],
      corners: [at(frame.left + 1, frame.bottom - 1), at(frame.right - 1, frame.bottom - 1)],
      insideCorners: [at(frame.left + 8, frame.bottom - 2), at(frame.right - 8, frame.bottom - 2)],
    };
  });

  assertNear(seen.centres[0], 0, 0.1, "low handle on the left edge");
  assertNear(seen.centres[1], 0, 0.1, "high handle on the right edge");
  assert.deepEqual(seen.outerHalves, ["lowcuton", "highcuton"]);
  // The band under the curve fills the frame's bottom but for its rounded corners.
  assert.deepEqual(seen.insideCorners, ["band", "band"]);
  assert.ok(!seen.corners.includes("band"), JSON.stringify(seen.corners));
  await page.close();
});

const frequencyTexts = [
  { id: "lowcuthz", on: "lowcuton", value: 130, text: "130 Hz" },
  { id: "lowcuthz", on: "lowcuton", value: 20, text: "20 Hz" },
  { id: "highcuthz", on: "highcuton", value: 6500, text: "6.50 kHz" },
  { id: "highcuthz", on: "highcuton", value: 1500, text: "1.50 kHz" },
  { id: "highcuthz", on: "highcuton", value: 12000, text: "12.0 kHz" },
  { id: "highcuthz", on: "highcuton", value: 20000, text: "20.0 kHz" },
];

test("frequency texts, handles and the response curve follow the host", async () => {
  const { page, host } = await open();
  const sel = { lowcuthz: ".vlo", highcuthz: ".vhi" };

  for (const { id, on, value, text } of frequencyTexts) {
    await host.set(on, true);
    await host.set(id, value);
    await sync(page, host);
    assert.equal(await page.textContent(sel[id]), text);
    await host.set(on, false);
    await sync(page, host);
    assert.equal(await page.textContent(sel[id]), id === "lowcuthz" ? "low cut off" : "high cut off");
  }

  const read = () => page.evaluate(() => {
    const curve = document.querySelector(".filters .curve");
    const points = curve.getAttribute("d").slice(1).split("L").map((p) => p.split(",").map(Number));
    const handle = (p) => {
      const g = document.querySelector(`.filters .handle[data-param="${p}"]`);
      const m = /translate\(([-\d.]+) ([-\d.]+)\)/.exec(g.getAttribute("transform"));
      return { x: +m[1], y: +m[2], on: g.classList.contains("on"), opacity: getComputedStyle(g).opacity,
               fill: getComputedStyle(g.querySelector(".point")).fill };
    };
    return { points, opacity: curve.getAttribute("opacity"), low: handle("lowcuton"), high: handle("highcuton") };
  });
  const yOf = (db) => 104 - (Math.min(3, Math.max(-24, db)) + 24) / 27 * 104;

  // Both off: flat at 0 dB, faint.
  await host.set("lowcuthz", 130);
  await host.set("highcuthz", 6500);
  await sync(page, host);
  let seen = await read();
  assert.equal(seen.points.length, 171);
  assert.ok(seen.points.every(([, y]) => Math.abs(y - yOf(0)) < 0.051));
  assert.equal(seen.opacity, "0.3");
  assert.equal(seen.low.opacity, "0.45");
  assert.equal(seen.low.fill, "rgb(241, 239, 208)");

  // The low cut on: a second-order high-pass, -3 dB at its frequency, clamped at -24 dB below.
  await host.set("lowcuton", true);
  await sync(page, host);
  seen = await read();
  assert.equal(seen.opacity, "1");
  assert.deepEqual(seen.points[0], [0, 104]);
  assertNear(seen.points[170][1], yOf(0), 0.051, "20 kHz");
  const at130 = 10 * Math.log10(0.5);
  assertNear(seen.low.x, xOf(130), 0.051, "handle x");
  const index = Math.round(xOf(130) / 340 * 170);
  const fAtIndex = 20 * Math.pow(1000, index / 170);
  const r = Math.pow(fAtIndex / 130, 4);
  assertNear(seen.low.y, yOf(10 * Math.log10(r / (1 + r))), 0.051, "handle on the curve");
  assert.ok(Math.abs(seen.low.y - yOf(at130)) < 2);
  assert.equal(seen.low.opacity, "1");
  assert.equal(seen.low.fill, "rgb(255, 94, 91)");
  // The high cut adds nothing while off.
  assertNear(seen.high.y, yOf(0), 0.051, "high handle");
  await page.close();
});

test("the filter graph's names reach the controls registry and its elements carry their ids", async () => {
  const { page } = await open();
  const seen = await page.evaluate(async () => {
    const { knobs } = await import("./js/base.js");
    return Object.fromEntries(Object.entries(knobs).map(([id, k]) => [id, [k.name, k.help, k.el.getAttribute("data-param"), k.txt.className]]));
  });
  assert.deepEqual(seen, {
    velmora: ["Velmora", seen.velmora[1], "velmora", "knob-val"],
    pulsation: ["Pulsation", seen.pulsation[1], "pulsation", "knob-val"],
    shimmer: ["Shimmer", seen.shimmer[1], "shimmer", "knob-val"],
    mix: ["Mix", seen.mix[1], "mix", "knob-val"],
    lowcuthz: ["Low cut frequency", "", "lowcuton", "vlo off"],
    lowcuton: ["Low cut on/off", "", "lowcuton", "vlo off"],
    highcuthz: ["High cut frequency", "", "highcuton", "vhi off"],
    highcuton: ["High cut on/off", "", "highcuton", "vhi off"],
  });
  assert.equal(await page.getAttribute(".vlo", "data-param"), "lowcuthz");
  assert.equal(await page.getAttribute(".vhi", "data-param"), "highcuthz");
  await page.close();
});

// ---- segment controls and power --------------------------------------------------------

test("the Engine rows: captions, hints, choices from the relays, clicks and host changes", async () => {
  const { page, host } = await open();

  const rows = await page.evaluate(() => [...document.querySelectorAll('#srow > .srow[data-tab="engine"]')].map((r) => ({
    id: r.dataset.param, tab: r.dataset.tab, caption: r.querySelector(".seg-cap").textContent,
    buttons: [...r.querySelectorAll(".seg button")].map((b) => [b.dataset.i, b.textContent, b.classList.contains("on")]),
    hint: r.querySelector(".seg-hint").textContent, bold: [...r.querySelectorAll(".seg-hint b")].map((b) => b.textContent),
    latms: r.querySelector("span#latms") ? r.querySelector("span#latms").textContent : null,
  })));

  assert.deepEqual(rows.map((r) => [r.id, r.tab, r.caption]),
                   [["latence", "engine", "Latency"], ["fondu", "engine", "Crossfade"], ["depart", "engine", "Start"]]);
  assert.deepEqual(rows.map((r) => r.buttons), [
    [["0", "Normal", true], ["1", "Short", false]],
    [["0", "Continuous", true], ["1", "Short", false]],
    [["0", "Fade", true], ["1", "Full", false]],
  ]);
  assert.deepEqual(rows.map((r) => r.bold), [["Normal", "Short"], ["Continuous", "Short"], ["Fade", "Full"]]);
  assert.equal(rows[0].hint, "Normal gives finer separation and uses less CPU. Short is for playing live: coarser masks, more CPU. "
                             + "Switching pauses the audio for a moment while the engine rebuilds. ");
  assert.equal(rows[0].latms, "");
  assert.equal(rows[1].hint, "Continuous is the reference sound. Short saves about 15 % CPU.");
  assert.equal(rows[2].hint, "Fade: the pad rises over about six seconds as the response fills, at the start and after any silence. "
                             + "Full: full level from the first second. Applies at the next start.");

  await page.evaluate(() => document.getElementById("service").classList.add("on"));
  await page.click('[data-param="latence"] button[data-i="1"]');
  await sync(page, host);
  assert.equal(host.values.latence, 1);
  assert.deepEqual(oneGesture(host, "latence"), [1]);
  assert.ok(await page.evaluate(() => document.querySelector('[data-param="latence"] button[data-i="1"]').classList.contains("on")));

  await host.set("depart", 1);
  await sync(page, host);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-param="depart"] button')].map((b) => b.classList.contains("on"))),
                   [false, true]);
  await page.close();
});

test("choice names from the native side are shown as text", async () => {
  const { page, host } = await open();
  const hostile = '<img src=x onerror="window.__injected=1">';
  await host.raw("fondu", { eventType: "propertiesChanged", name: "Crossfade", parameterIndex: 9, choices: [hostile, "Short"] });
  await sync(page, host);
  const seen = await page.evaluate(() => ({
    text: document.querySelector('[data-param="fondu"] button').textContent,
    images: document.querySelectorAll("#srow img").length,
    injected: window.__injected === 1,
  }));
  assert.deepEqual(seen, { text: hostile, images: 0, injected: false });
  await page.close();
});

test("the power button shows on while not bypassed, and a click flips the bypass", async () => {
  const { page, host } = await open();
  const isOn = () => page.evaluate(() => document.getElementById("pwr").classList.contains("on"));
  assert.equal(await isOn(), true);

  await page.click("#pwr");
  await sync(page, host);
  assert.equal(host.values.bypass, true);
  assert.deepEqual(oneGesture(host, "bypass"), [true]);
  assert.equal(await isOn(), false);

  await host.set("bypass", false);
  await sync(page, host);
  assert.equal(await isOn(), true);
  await page.close();
});

// ---- start and host indices ------------------------------------------------------------

test("the controls work while no native function ever answers", async () => {
  const { page, host, backend, pageErrors } = await open({ answers: {} });
  assert.equal(backend.calls.filter((name) => name === "velmoraInit").length, 1);
  await dragKnob(page, "velmora", [-100]);
  await sync(page, host);
  assertNear(host.values.velmora, 0.86, 1e-9, "velmora");
  assert.equal(await page.textContent("#pname"), "INIT");
  assert.deepEqual(pageErrors, []);
  await page.close();
});

test("velmoraInit's presets are kept for the preset panels; a malformed answer keeps none", async () => {
  const factory = { Init: { velmora: 0.7 }, Pad: { velmora: 0.9 } };
  const user = { Mine: { mix: 0.5 } };
  const answers = [
    [{ ...initAnswer, presetName: "Pad", factory, user }, { factory, user, current: "Pad" }],
    [{ presetName: 42, factory: "x", user: [1, 2] }, { factory: {}, user: {}, current: "Init" }],
  ];

  for (const [answer, expected] of answers) {
    const { page, backend, host } = await open({ answers: { velmoraInit: answer } });
    assert.ok(await waitFor(() => backend.calls.includes("velmoraInit")));
    await sync(page, host);
    const kept = await page.evaluate(async () => {
      const { factory, user, current } = await import("./js/panels.js");
      return { factory, user, current };
    });
    assert.deepEqual(kept, expected);
    assert.equal(await page.textContent("#pname"), expected.current.toUpperCase());
    await page.close();
  }
});

test("the mouse reports the host index of the parameter under it", async () => {
  const { page, host } = await open();
  assert.ok(await waitFor(() => page.evaluate(() => document.querySelector('.knob[data-param="mix"]').hasAttribute("data-parameter-index"))));

  const targets = [[dial("mix"), "1"], [".vlo", "4"], ['.filters .handle[data-param="highcuton"] .point', "7"], ["#pwr", "11"], [".title", -1]];
  for (const [selector, index] of targets) {
    const { x, y } = await centreOf(page, selector);
    await page.mouse.move(x, y, { steps: 2 });
    await sync(page, host);
    assert.equal(host.parameterIndices.at(-1), index, selector);
  }
  await page.close();
});

// ---- page files ------------------------------------------------------------------------

test("the page's own files are plain ASCII, so no decoding can change their texts", () => {
  for (const [path, { source }] of pageFiles()) {
    if (!/\.(html|css|js)$/.test(path) || path.startsWith("juce/")) continue;
    const bytes = readFileSync(source);
    const offending = bytes.findIndex((b) => b > 0x7e || (b < 0x20 && b !== 0x0a && b !== 0x0d && b !== 0x09));
    assert.equal(offending, -1, `${path}: byte ${bytes[offending]} at ${offending}`);
  }
});

test("wide arrangements are chosen only for views wider than the column", async () => {
  const { page } = await open();
  const seen = await page.evaluate(async () => {
    const { layoutFor, isWide, LAYOUT_NAMES } = await import("./js/layouts.js");
    const sizes = [[440, 760], [441, 760], [760, 760], [1200, 600], [2000, 500], [0, 0], [100, 1000]];
    return { names: LAYOUT_NAMES, rows: sizes.map(([w, h]) => [isWide(w, h), layoutFor(w, h)]) };
  });
  assert.equal(seen.names.length, 5);
  for (const [wide, d] of seen.rows) {
    assert.ok(seen.names.includes(d.name));
    assert.equal(d.name === "column", !wide);
    if (wide) assert.ok(d.width * 760 > d.height * 440);
  }
  await page.close();
});

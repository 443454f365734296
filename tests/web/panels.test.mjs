// The page's panels in Debian's chromium against a stand-in for the native side: MIDI learn and
// its menu, the service page, the latency read-out, presets and their dialog, the About tab,
// the update line and banner, the AltGr aid and the live spectrum.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pageFiles, serve, launch, openPage, uiErrors, waitFor, sync, pauseClockSoon } from "./pageHarness.mjs";
import { FakeNative, factoryPresets } from "./fakeNative.mjs";

const ARROW = "\u2192";
const ELLIPSIS = "\u2026";
const DOT = "\u00b7";
const hostile = '<img src=x onerror="window.__injected=1">';

let server, browser;

// A busy machine takes its time to draw the page's first frames, the more so at twice its size.
const START_MS = 60000;

before(async () => {
  server = await serve(pageFiles());
  // Dates are shown in the browser's own locale and zone: fixed here, west of Greenwich.
  browser = await launch({ locale: "en-US", timezoneId: "America/New_York" });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens the page on a fake native side and waits until it has started and its relays are bound.
// `overrides` replaces some of the native side's answers.
async function open(native = new FakeNative(), { viewport, overrides = {}, clock } = {}) {
  const opened = await openPage(browser.context, server.url, { answers: { ...native.answers(), ...overrides }, viewport, clock });
  const { page, host } = opened;
  native.host = host;
  assert.ok(await waitFor(() => page.evaluate(() => document.querySelectorAll('[data-param="latence"] .seg button').length === 2), START_MS),
            "the relays' initial updates did not arrive");
  assert.ok(await waitFor(() => opened.backend.calls.includes("velmoraMidiState")));
  await sync(page, host);
  return { ...opened, native };
}

const callsOf = (backend, name) => backend.invocations.filter((c) => c.name === name);
const lastCall = (backend, name) => callsOf(backend, name).at(-1);

// Counts, in the page itself, the calls it makes of a native function from now on: read back
// with `asked`, the count holds every call made so far, whenever each reaches the native side.
async function countCalls(page, name) {
  await page.evaluate((n) => {
    const post = window.__JUCE__.postMessage;
    window.__asks = 0;
    window.__JUCE__.postMessage = (text) => {
      const { eventId, payload } = JSON.parse(text);
      if (eventId === "__juce__invoke" && payload.name === n) ++window.__asks;
      return post(text);
    };
  }, name);
  return { asked: () => page.evaluate(() => window.__asks) };
}

async function finish({ page, backend, pageErrors }) {
  assert.deepEqual(uiErrors(backend), []);
  assert.deepEqual(pageErrors, []);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await page.close();
}

const menuItems = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#menu .item")].map((i) => [i.textContent, i.classList.contains("dim")]));

const menuShown = (page) => page.evaluate(() => document.getElementById("menu").classList.contains("on"));

async function clickMenuItem(page, text) {
  await page.locator("#menu .item", { hasText: text }).first().click();
}

const dial = (id) => `.knob[data-param="${id}"] .dial`;
const valueText = (id) => `.knob[data-param="${id}"] .knob-val`;
const handle = (id) => `.filters .handle[data-param="${id}"] .point`;

// ---- MIDI learn ------------------------------------------------------------------------

test("MIDI learn from a right-click: the menu, the learn display, the poll and the learned controller", async () => {
  // Each answer of the state counted as the native side gives it.
  const native = new FakeNative();
  let answered = 0;
  const opened = await open(native, { overrides: { velmoraMidiState: () => { ++answered; return native.midiState(); } } });
  const { page, backend, host } = opened;
  // The page's timers run on a clock the test moves.
  await page.clock.install();
  const polls = await countCalls(page, "velmoraMidiState");
  const earlier = callsOf(backend, "velmoraMidiState").length;

  await page.click(dial("mix"), { button: "right" });
  assert.deepEqual(await menuItems(page), [["Learn MIDI CC", false], ["No MIDI CC", true], ["Cancel learn", true]]);

  // Dimmed items do nothing.
  await clickMenuItem(page, "No MIDI CC");
  assert.equal(await menuShown(page), true);
  assert.equal(callsOf(backend, "velmoraMidiForget").length, 0);

  await clickMenuItem(page, "Learn MIDI CC");
  assert.equal(await menuShown(page), false);
  assert.deepEqual(lastCall(backend, "velmoraMidiLearn").params, ["mix"]);
  assert.ok(await waitFor(() => page.evaluate((s) => document.querySelector(s).textContent === "MIDI\u2026", valueText("mix"))));
  assert.ok(await page.evaluate(() => document.querySelector('.knob[data-param="mix"]').classList.contains("learn")));

  // While the learn waits, the state is read four times a second: the clock moves on in small
  // steps, each once every question so far has its answer.
  await pauseClockSoon(page, 1000);
  const answerAll = async () => {
    const asked = await polls.asked();
    const arrived = () => callsOf(backend, "velmoraMidiState").length;
    assert.ok(await waitFor(() => arrived() - earlier >= asked && answered >= arrived()), "a question went unanswered");
    await host.settled();
  };
  await answerAll();
  const polled = await polls.asked();
  for (let step = 0; step < 20; ++step) {
    await page.clock.runFor(50);
    await answerAll();
  }
  assert.equal(await polls.asked() - polled, 4, "questions in a second");
  await page.clock.resume();

  // A value change from the host keeps the learn display.
  await host.set("mix", 0.5);
  await sync(page, host);
  assert.equal(await page.textContent(valueText("mix")), `MIDI${ELLIPSIS}`);

  // "Cancel learn" is active meanwhile.
  await page.click(dial("mix"), { button: "right" });
  assert.deepEqual((await menuItems(page)).at(-1), ["Cancel learn", false]);
  await page.keyboard.press("Escape");
  assert.equal(await menuShown(page), false);

  native.completeLearn(21);
  assert.ok(await waitFor(() => page.evaluate((s) => document.querySelector(s).textContent === "50 %", valueText("mix"))));
  const knob = await page.evaluate(() => {
    const el = document.querySelector('.knob[data-param="mix"]');
    return { learn: el.classList.contains("learn"), title: el.title };
  });
  assert.deepEqual(knob, { learn: false, title: `MIX \u2014 dry (delayed to stay aligned) to wet.\nMIDI CC 21` });

  // The poll has stopped.
  const stoppedAt = await polls.asked();
  await page.clock.runFor(2000);
  assert.equal(await polls.asked(), stoppedAt);

  await page.click(dial("mix"), { button: "right" });
  assert.deepEqual(await menuItems(page), [["Learn MIDI CC", false], ["Forget MIDI CC 21", false], ["Cancel learn", true]]);
  await clickMenuItem(page, "Forget MIDI CC 21");
  assert.deepEqual(lastCall(backend, "velmoraMidiForget").params, ["mix"]);
  assert.ok(await waitFor(() => page.evaluate(() => !document.querySelector('.knob[data-param="mix"]').title.includes("MIDI CC"))));
  await finish(opened);
});

test("a poll answer that never comes does not stop the learn display", async () => {
  const native = new FakeNative();
  const opened = await open(native);
  const { page, backend } = opened;
  await page.clock.install();

  await page.click(dial("shimmer"), { button: "right" });
  await clickMenuItem(page, "Learn MIDI CC");
  assert.ok(await waitFor(() => page.evaluate((s) => document.querySelector(s).textContent === "MIDI\u2026", valueText("shimmer"))));

  // The next question of the poll is lost; the controller arrives meanwhile.
  native.swallow("velmoraMidiState");
  assert.ok(await waitFor(() => native.swallowed.velmoraMidiState === 0));
  const lostAt = callsOf(backend, "velmoraMidiState").length;
  native.completeLearn(33);

  assert.ok(await waitFor(() => page.evaluate((s) => document.querySelector(s).textContent === "0 %", valueText("shimmer"))),
            "the display still waits for the learn");
  assert.ok(callsOf(backend, "velmoraMidiState").length > lostAt, "the poll asked again");
  assert.ok((await page.getAttribute('.knob[data-param="shimmer"]', "title")).endsWith("\nMIDI CC 33"));

  // The poll stops once an answer says the learn is over.
  const polls = await countCalls(page, "velmoraMidiState");
  await page.clock.runFor(2000);
  assert.equal(await polls.asked(), 0);
  await finish(opened);
});

test("the low-cut handle offers both of its parameters, and shows the learn of either", async () => {
  const native = new FakeNative();
  native.midiMap.lowcuton = 64;
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click(handle("lowcuton"), { button: "right" });
  assert.deepEqual(await menuItems(page), [
    [`Learn MIDI CC ${ARROW} Low cut frequency`, false],
    [`No MIDI CC ${ARROW} Low cut frequency`, true],
    [`Learn MIDI CC ${ARROW} Low cut on/off`, false],
    [`Forget MIDI CC 64 ${ARROW} Low cut on/off`, false],
    ["Cancel learn", true],
  ]);

  await clickMenuItem(page, `Learn MIDI CC ${ARROW} Low cut frequency`);
  assert.deepEqual(lastCall(backend, "velmoraMidiLearn").params, ["lowcuthz"]);
  assert.ok(await waitFor(() => page.evaluate(() => document.querySelector(".vlo").textContent === "MIDI\u2026")));
  const shown = await page.evaluate(() => {
    const g = document.querySelector('.filters .handle[data-param="lowcuton"]');
    return { learn: g.classList.contains("learn"), title: g.querySelector("title").textContent,
             high: document.querySelector(".vhi").textContent };
  });
  assert.equal(shown.learn, true);
  assert.equal(shown.title, "Low cut frequency\nLow cut on/off: MIDI CC 64");
  assert.equal(shown.high, "high cut off");

  await page.click(handle("lowcuton"), { button: "right" });
  assert.deepEqual((await menuItems(page)).at(-1), ["Cancel learn", false]);
  await clickMenuItem(page, "Cancel learn");
  assert.deepEqual(lastCall(backend, "velmoraMidiLearn").params, [""]);
  assert.ok(await waitFor(() => page.evaluate(() => document.querySelector(".vlo").textContent === "low cut off")));
  assert.equal(await page.evaluate(() => document.querySelector('.filters .handle[data-param="lowcuton"]').classList.contains("learn")), false);
  await finish(opened);
});

test("the menu closes on a press outside it and on Escape", async () => {
  const opened = await open();
  const { page } = opened;

  await page.click(dial("shimmer"), { button: "right" });
  assert.equal(await menuShown(page), true);
  await page.mouse.click(20, 700);
  assert.equal(await menuShown(page), false);

  await page.click(dial("shimmer"), { button: "right" });
  await page.keyboard.press("Escape");
  assert.equal(await menuShown(page), false);
  await finish(opened);
});

for (const scale of [1, 2]) {
  test(`the menu stays 6 pixels inside the surface at its edges, at scale ${scale}`, async () => {
    const opened = await open(new FakeNative(), { viewport: { width: 440 * scale, height: 760 * scale } });
    const { page } = opened;

    const boxOf = (selector) => page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }, selector);
    const surface = await boxOf(".plugin");
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.6, `${what}: ${a}, expected ${b}`);

    // A right-click near the right edge of the mix knob.
    const knob = await boxOf('.knob[data-param="mix"]');
    await page.mouse.click(knob.right - 2 * scale, knob.top + 40 * scale, { button: "right" });
    near((await boxOf("#menu")).right, surface.right - 6 * scale, "right edge");
    await page.keyboard.press("Escape");

    // Opened at each corner of the surface, and in its middle.
    const corners = [
      { x: surface.right - 1, y: surface.bottom - 1, check: (m) => { near(m.right, surface.right - 6 * scale, "right"); near(m.bottom, surface.bottom - 6 * scale, "bottom"); } },
      { x: surface.left + 1, y: surface.top + 1, check: (m) => { near(m.left, surface.left + 6 * scale, "left"); near(m.top, surface.top + 6 * scale, "top"); } },
      { x: surface.left - 50, y: surface.bottom + 50, check: (m) => { near(m.left, surface.left + 6 * scale, "left"); near(m.bottom, surface.bottom - 6 * scale, "bottom"); } },
      { x: surface.left + 100 * scale, y: surface.top + 200 * scale, check: (m) => { near(m.left, surface.left + 100 * scale, "left"); near(m.top, surface.top + 200 * scale, "top"); } },
    ];
    for (const { x, y, check } of corners) {
      await page.evaluate(async ([px, py]) => {
        const { openMidiMenu } = await import("./js/menu.js");
        openMidiMenu("lowcuthz", document.querySelector(".filters .handle"), px, py,
                    [["lowcuthz", "Low cut frequency"], ["lowcuton", "Low cut on/off"]]);
      }, [x, y]);
      check(await boxOf("#menu"));
    }
    await finish(opened);
  });
}

test("the MIDI row shows the device switch and sets it", async () => {
  const native = new FakeNative();
  native.devices = true;
  const opened = await open(native);
  const { page, backend } = opened;

  const row = () => page.evaluate(() => {
    const r = document.querySelector('#srow .srow[data-param="midi"]');
    return { tab: r.dataset.tab, caption: r.querySelector(".seg-cap").textContent,
             buttons: [...r.querySelectorAll(".seg button")].map((b) => [b.dataset.i, b.textContent, b.classList.contains("on")]),
             hint: r.querySelector(".seg-hint").textContent, bold: [...r.querySelectorAll(".seg-hint b")].map((b) => b.textContent) };
  });

  assert.ok(await waitFor(async () => (await row()).buttons[0][2]));
  const shown = await row();
  assert.deepEqual(shown, {
    tab: "midi", caption: "MIDI learn",
    buttons: [["0", "Host + devices", true], ["1", "Host", false]],
    hint: "Host + devices also listens to your MIDI controllers directly: the only way in Logic, which sends no MIDI to an audio effect. "
        + "Host takes MIDI from the host track only (Live, Cubase), and is the default on Windows, where a plug-in that opens the MIDI "
        + "inputs can take them from the DAW. Right-click a knob, or a filter handle, to learn a CC.",
    bold: ["Host + devices", "Host"],
  });

  await page.click("#logo");
  await page.click('#stabs button[data-k="midi"]');
  await page.click('#srow .srow[data-param="midi"] button[data-i="1"]');
  assert.ok(await waitFor(async () => (await row()).buttons[1][2]));
  assert.deepEqual(lastCall(backend, "velmoraMidiDevices").params, [false]);
  assert.equal((await row()).buttons[0][2], false);
  assert.equal(native.devices, false);

  await page.click('#srow .srow[data-param="midi"] button[data-i="0"]');
  assert.ok(await waitFor(async () => (await row()).buttons[0][2]));
  assert.deepEqual(lastCall(backend, "velmoraMidiDevices").params, [true]);
  await finish(opened);
});

// ---- service page ----------------------------------------------------------------------

const panelsOpen = (page) => page.evaluate(() =>
  ["service", "scrim", "logo", "ppanel", "pdlg"].filter((id) => document.getElementById(id).classList.contains("on")));

const visibleRows = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#service [data-tab]")].filter((r) => getComputedStyle(r).display !== "none")
    .map((r) => r.dataset.param || r.id));

test("the service page: its tabs, reopening on the last one, and every way to close it", async () => {
  const opened = await open();
  const { page, backend } = opened;

  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#stabs button")].map((b) => [b.dataset.k, b.textContent])),
                   [["engine", "Engine"], ["midi", "MIDI"], ["about", "About"]]);

  await page.click("#logo");
  assert.deepEqual(await panelsOpen(page), ["service", "scrim", "logo"]);
  assert.deepEqual(await visibleRows(page), ["latence", "fondu", "depart"]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#stabs button.on")].map((b) => b.dataset.k)), ["engine"]);

  await page.click('#stabs button[data-k="midi"]');
  assert.deepEqual(await visibleRows(page), ["midi"]);
  assert.equal(callsOf(backend, "velmoraAbout").length, 0);

  await page.keyboard.press("Escape");
  assert.deepEqual(await panelsOpen(page), []);

  // Reopened on the tab last seen.
  await page.click("#logo");
  assert.deepEqual(await visibleRows(page), ["midi"]);
  await page.click('#stabs button[data-k="about"]');
  assert.deepEqual(await visibleRows(page), ["aboutrow"]);
  assert.equal(callsOf(backend, "velmoraAbout").length, 1);

  // The scrim under it closes it.
  await page.mouse.click(220, 750);
  assert.deepEqual(await panelsOpen(page), []);

  await page.click("#logo");
  assert.equal(callsOf(backend, "velmoraAbout").length, 2);
  await page.click("#sclose");
  assert.deepEqual(await panelsOpen(page), []);

  await page.click("#logo");
  await page.click("#logo");
  assert.deepEqual(await panelsOpen(page), []);

  // Only one panel at a time: the preset list replaces the service page.
  await page.click("#logo");
  await page.click("#pname");
  assert.deepEqual(await panelsOpen(page), ["scrim", "ppanel"]);
  await finish(opened);
});

// ---- latency read-out ------------------------------------------------------------------

test("the latency read-out at 48 and 44.1 kHz, refreshed on its own and after a change of mode", async () => {
  const native = new FakeNative();
  // The page's timers run on a clock the test moves.
  const opened = await open(native, { clock: true });
  const { page, backend, host } = opened;
  const latms = () => page.textContent("#latms");

  assert.ok(await waitFor(async () => (await latms()) === "At 48 kHz: normal 299 ms, short 171 ms."), await latms());

  // The host prepared at another rate: the next refresh, at most two seconds later, shows it.
  native.latency = { normal: 14336, short: 8192, current: 14336, sampleRate: 44100 };
  await page.clock.runFor(2000);
  assert.ok(await waitFor(async () => (await latms()) === "At 44.1 kHz: normal 325 ms, short 186 ms."), await latms());

  // Answers that say nothing usable change nothing.
  for (const broken of [{ normal: 14336, short: 8192, sampleRate: 0 }, "At 0 kHz", { sampleRate: 96000 }]) {
    native.latency = broken;
    const from = callsOf(backend, "velmoraLatency").length;
    await page.clock.runFor(2000);
    assert.ok(await waitFor(() => callsOf(backend, "velmoraLatency").length > from));
    await sync(page, host);
    assert.equal(await latms(), "At 44.1 kHz: normal 325 ms, short 186 ms.");
  }

  // A change of mode reads it at once and again 400 ms later. Timed by the page itself, from the
  // change as the native side's answer brought it to each question as it left, with its clock
  // held still meanwhile and then moved on by the test.
  native.latency = { normal: 28672, short: 16384, current: 16384, sampleRate: 96000 };
  await page.click("#logo");
  await page.evaluate(() => {
    window.__asked = [];
    const post = window.__JUCE__.postMessage;
    window.__JUCE__.postMessage = (text) => {
      const { eventId, payload } = JSON.parse(text);
      if (eventId === "__juce__invoke" && payload.name === "velmoraLatency") window.__asked.push(Date.now());
      return post(text);
    };
    const recevoir = window.__JUCE__.backend.emitByBackend;
    window.__JUCE__.backend.emitByBackend = (eventId, text) => {
      if (window.__changedAt === undefined && eventId.includes("latence") && String(text).includes("valueChanged"))
        window.__changedAt = Date.now();
      return recevoir.call(window.__JUCE__.backend, eventId, text);
    };
  });
  await pauseClockSoon(page, 100);
  await page.click('[data-param="latence"] button[data-i="1"]');
  assert.ok(await waitFor(() => page.evaluate(() => window.__changedAt !== undefined)), "the change never reached the page");
  await page.clock.runFor(1000);
  const times = await page.evaluate(() => window.__asked.map((t) => t - window.__changedAt).filter((t) => t >= 0));
  assert.ok(times.includes(0), times.join());
  assert.ok(times.includes(400), times.join());
  await page.clock.resume();
  await sync(page, host);
  assert.equal(await latms(), "At 96 kHz: normal 299 ms, short 171 ms.");
  assert.equal(host.values.latence, 1);
  await finish(opened);
});

// ---- presets ---------------------------------------------------------------------------

async function presetState(page) {
  return page.evaluate(() => ({
    name: document.getElementById("pname").textContent,
    deleteDim: document.getElementById("pdel").classList.contains("dim"),
  }));
}

// The open preset list: its tabs and its items, each with its mark.
const presetList = (page) => page.evaluate(() => ({
  tabs: [...document.querySelectorAll("#ppanel .stabs button")].map((b) => [b.textContent, b.classList.contains("on")]),
  items: [...document.querySelectorAll("#ppanel button.pitem")].map((b) => [b.textContent, b.classList.contains("on")]),
  empty: document.querySelector("#ppanel .empty")?.textContent ?? null,
}));

const openTab = async (page) => (await presetList(page)).tabs.filter(([, on]) => on).map(([tab]) => tab);

test("the arrows step from Init through the factory and user presets, wrapping around", async () => {
  const cases = [
    { what: "forward from Init", user: {}, from: "Init", arrow: "#pnext", to: "Pad" },
    { what: "back from Init without user presets", user: {}, from: "Init", arrow: "#pprev", to: "Trace" },
    { what: "back from Init to the last user preset", user: { Mine: { velmora: 0.3 }, Dusk: { velmora: 0.4 } }, from: "Init", arrow: "#pprev", to: "Dusk" },
    { what: "forward from the last factory preset", user: { Mine: { velmora: 0.3 } }, from: "Trace", arrow: "#pnext", to: "Mine" },
    { what: "forward from the last preset", user: { Mine: { velmora: 0.3 } }, from: "Mine", arrow: "#pnext", to: "Init" },
    { what: "back from a name in no list", user: {}, from: "Gone", arrow: "#pprev", to: "Distant" },
    { what: "forward from a name in no list", user: {}, from: "Gone", arrow: "#pnext", to: "Init" },
  ];

  for (const { what, user, from, arrow, to } of cases) {
    const native = new FakeNative({ presetName: from, user });
    const opened = await open(native);
    const { page, backend, host } = opened;
    assert.equal((await presetState(page)).name, from.toUpperCase(), what);

    await page.click(arrow);
    assert.ok(await waitFor(async () => (await presetState(page)).name === to.toUpperCase()), what);
    const values = Object.hasOwn(factoryPresets, to) ? factoryPresets[to] : user[to];
    assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [values], what);
    assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, [to], what);
    assert.equal(native.presetName, to, what);
    // The page hears the host's new values.
    await sync(page, host);
    assert.equal(await page.textContent(valueText("velmora")), Math.round(values.velmora * 100) + " %", what);
    assert.equal((await presetState(page)).deleteDim, !Object.hasOwn(user, to), what);
    // The arrows do not open the list.
    assert.deepEqual(await panelsOpen(page), [], what);
    await finish(opened);
  }
});

test("the preset list: its tabs, the current item, a choice", async () => {
  const native = new FakeNative({ presetName: "Halo", user: { Mine: { velmora: 0.3, mix: 0.6 } } });
  const opened = await open(native);
  const { page, backend } = opened;
  const list = () => presetList(page);

  await page.click("#pname");
  assert.deepEqual(await panelsOpen(page), ["scrim", "ppanel"]);
  const shown = await list();
  assert.deepEqual(shown.tabs, [["Factory", true], ["Yours", false]]);
  assert.deepEqual(shown.items, Object.keys(factoryPresets).map((n) => [n, n === "Halo"]));

  // Its colour marks the current one.
  const colour = await page.evaluate(() => getComputedStyle(document.querySelector("#ppanel .pitem.on")).color);
  assert.equal(colour, "rgb(255, 94, 91)");

  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.deepEqual((await list()).items, [["Mine", false]]);

  await page.click('#ppanel button.pitem:has-text("Mine")');
  assert.deepEqual(await panelsOpen(page), []);
  assert.ok(await waitFor(async () => (await presetState(page)).name === "MINE"));
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [{ velmora: 0.3, mix: 0.6 }]);

  // A user preset opens the list on its own tab; a click on the capsule closes it again.
  await page.click("#pname");
  assert.deepEqual((await list()).tabs, [["Factory", false], ["Yours", true]]);
  assert.deepEqual((await list()).items, [["Mine", true]]);
  await page.click("#pname");
  assert.deepEqual(await panelsOpen(page), []);
  await finish(opened);
});

test("the open list marks the preset the arrows step to", async () => {
  const native = new FakeNative({ presetName: "Halo", user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page } = opened;
  const marked = () => page.evaluate(() =>
    [...document.querySelectorAll("#ppanel button.pitem.on")].map((b) => b.textContent));

  await page.click("#pname");
  assert.deepEqual(await marked(), ["Halo"]);

  for (const [arrow, to] of [["#pnext", "Breathing"], ["#pprev", "Halo"], ["#pprev", "Wings"]]) {
    await page.click(arrow);
    assert.ok(await waitFor(async () => (await presetState(page)).name === to.toUpperCase()), to);
    assert.deepEqual(await panelsOpen(page), ["scrim", "ppanel"], to);
    assert.deepEqual(await marked(), [to]);
  }

  // The list goes to the tab of the preset stepped to, as opening it does, also from the tab the
  // user chose and across the two kinds of presets.
  await page.click('#ppanel .stabs button:has-text("Yours")');
  for (const [arrow, to, tab] of [["#pprev", "Pad", "Factory"], ["#pprev", "Init", "Factory"], ["#pprev", "Mine", "Yours"],
                                  ["#pnext", "Init", "Factory"]]) {
    await page.click(arrow);
    assert.ok(await waitFor(async () => (await presetState(page)).name === to.toUpperCase()), to);
    assert.deepEqual(await panelsOpen(page), ["scrim", "ppanel"], to);
    assert.deepEqual([await openTab(page), await marked()], [[tab], [to]], to);
  }
  await finish(opened);
});

test("the bin rebuilds the open list: the deleted preset leaves it", async () => {
  const native = new FakeNative({ presetName: "Mine", user: { Mine: { velmora: 0.3 }, Dusk: { velmora: 0.6 } } });
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click("#pname");
  assert.deepEqual((await presetList(page)).items, [["Mine", true], ["Dusk", false]]);

  await page.click("#pdel");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "INIT"));
  assert.deepEqual(await panelsOpen(page), ["scrim", "ppanel"]);
  assert.deepEqual(await openTab(page), ["Factory"]);
  assert.deepEqual((await presetList(page)).items, Object.keys(factoryPresets).map((n) => [n, n === "Init"]));

  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.deepEqual((await presetList(page)).items, [["Dusk", false]]);
  await page.click('#ppanel button.pitem:has-text("Dusk")');
  assert.ok(await waitFor(async () => (await presetState(page)).name === "DUSK"));
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [{ velmora: 0.6 }]);
  await finish(opened);
});

test("an empty Yours tab says how to save one", async () => {
  const opened = await open();
  const { page } = opened;
  await page.click("#pname");
  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.equal(await page.textContent("#ppanel .empty"), "No user preset yet. Save one with the disk button.");
  assert.equal(await page.locator("#ppanel button.pitem").count(), 0);
  await finish(opened);
});

test("the current item of a long list is scrolled to the middle", async () => {
  const user = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`User ${i}`, { velmora: i / 40 }]));
  const opened = await open(new FakeNative({ presetName: "User 30", user }));
  const { page } = opened;
  await page.click("#pname");
  const place = await page.evaluate(() => {
    const list = document.querySelector("#ppanel .list");
    const item = list.querySelector(".pitem.on");
    const l = list.getBoundingClientRect(), r = item.getBoundingClientRect();
    return { listMiddle: l.top + l.height / 2, itemMiddle: r.top + r.height / 2, scrolled: list.scrollTop };
  });
  assert.ok(place.scrolled > 0);
  assert.ok(Math.abs(place.listMiddle - place.itemMiddle) < 1, JSON.stringify(place));
  await finish(opened);
});

const dialogState = (page) => page.evaluate(() => ({
  open: document.getElementById("pdlg").classList.contains("on"),
  field: document.getElementById("pdlg-name").value,
  focused: document.activeElement === document.getElementById("pdlg-name"),
  rename: getComputedStyle(document.getElementById("pdlg-rename")).display !== "none",
  hint: document.getElementById("pdlg-hint").textContent,
  error: document.getElementById("pdlg-hint").classList.contains("err"),
}));

test("the save dialog checks the name as it is typed", async () => {
  const native = new FakeNative({ user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click("#save");
  assert.ok(await waitFor(async () => (await dialogState(page)).focused));
  assert.deepEqual(await dialogState(page), { open: true, field: "", focused: true, rename: false, hint: "Type a name.", error: false });
  assert.deepEqual(await panelsOpen(page), ["scrim", "pdlg"]);

  const checks = [
    { typed: "   ", hint: "Type a name.", error: false },
    { typed: "pad", hint: "That name is a factory preset.", error: true },
    { typed: "  TRACE ", hint: "That name is a factory preset.", error: true },
    { typed: "Mine", hint: "Replaces your preset of that name.", error: false },
    { typed: "mine", hint: "", error: false },
    { typed: "Dusk", hint: "", error: false },
  ];
  for (const { typed, hint, error } of checks) {
    await page.fill("#pdlg-name", typed);
    const state = await dialogState(page);
    assert.deepEqual([state.hint, state.error], [hint, error], typed);
  }

  // A refused name is never sent, by the button or by Enter.
  await page.fill("#pdlg-name", "pad");
  await page.click("#pdlg-save");
  await page.press("#pdlg-name", "Enter");
  await page.waitForTimeout(100);
  assert.equal(callsOf(backend, "velmoraSaveUserPreset").length, 0);
  assert.equal((await dialogState(page)).open, true);

  await page.click("#pdlg-cancel");
  assert.deepEqual(await panelsOpen(page), []);
  await page.click("#save");
  await page.keyboard.press("Escape");
  assert.deepEqual(await panelsOpen(page), []);
  await finish(opened);
});

const focusedId = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? "body" : el.id || el.className;
});

test("the keyboard stays in the open save dialog and goes back to the disk button when it closes", async () => {
  const native = new FakeNative({ presetName: "Mine", user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page, host } = opened;

  for (const close of ["Escape", "#pdlg-cancel", "#pdlg-save", "#scrim"]) {
    await page.click("#save");
    assert.ok(await waitFor(async () => (await dialogState(page)).focused), close);
    host.clear();

    // Forwards and backwards, Tab goes round the field and the three buttons only.
    const round = ["pdlg-cancel", "pdlg-rename", "pdlg-save", "pdlg-name", "pdlg-cancel"];
    for (const expected of round) {
      await page.keyboard.press("Tab");
      assert.equal(await focusedId(page), expected, close);
    }
    for (const expected of ["pdlg-name", "pdlg-save", "pdlg-rename"]) {
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focusedId(page), expected, close);
    }

    // Focus sent behind the dimming layer comes back, and the keys there change nothing.
    await page.focus(dial("velmora"));
    assert.equal(await focusedId(page), "pdlg-name", close);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Tab");
    await page.keyboard.press("ArrowUp");
    await sync(page, host);
    assert.deepEqual(host.log, [], close);

    if (close === "Escape") await page.keyboard.press("Escape");
    else await page.click(close, close === "#scrim" ? { position: { x: 20, y: 600 } } : {});
    assert.ok(await waitFor(async () => (await panelsOpen(page)).length === 0), close);
    assert.equal(await focusedId(page), "save", close);
  }
  await finish(opened);
});

// The dialog's focus mark, for each of its field and buttons: the mark on the focused one only.
const dialogMarks = (page) => page.evaluate(() =>
  ["pdlg-name", "pdlg-cancel", "pdlg-rename", "pdlg-save"].map((id) => {
    const c = getComputedStyle(document.getElementById(id));
    return [id, c.outlineStyle === "none" ? "none" : `${c.outlineStyle} ${c.outlineWidth} ${c.outlineColor}`];
  }));

// The page moves the keyboard round the dialog itself, and gives the focus its own coral mark, so
// that an engine that does not count script focus as :focus-visible (WebKit) shows it all the same.
test("the save dialog's field and buttons show the page's own focus mark as Tab reaches them", async () => {
  const native = new FakeNative({ presetName: "Mine", user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page } = opened;
  await page.click("#save");
  assert.ok(await waitFor(async () => (await dialogState(page)).focused));

  const coral = "solid 2px rgb(255, 94, 91)";
  const marked = (focused) => ["pdlg-name", "pdlg-cancel", "pdlg-rename", "pdlg-save"].map((id) => [id, id === focused ? coral : "none"]);
  assert.deepEqual(await dialogMarks(page), marked("pdlg-name"));
  for (const expected of ["pdlg-cancel", "pdlg-rename", "pdlg-save", "pdlg-name", "pdlg-cancel"]) {
    await page.keyboard.press("Tab");
    assert.equal(await focusedId(page), expected);
    assert.deepEqual(await dialogMarks(page), marked(expected));
  }
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await dialogMarks(page), marked("pdlg-name"));

  // A button the mouse pressed carries no mark: Save refuses an empty name and the dialog stays.
  await page.fill("#pdlg-name", "");
  await page.click("#pdlg-save");
  assert.equal(await focusedId(page), "pdlg-save");
  assert.deepEqual(await dialogMarks(page), marked(null));
  await finish(opened);
});

test("a choice in the preset list gives the keyboard back to the capsule", async () => {
  const opened = await open();
  const { page } = opened;
  await page.click("#pname");
  await page.click('#ppanel button.pitem:has-text("Wings")');
  assert.ok(await waitFor(async () => (await presetState(page)).name === "WINGS"));
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector(".preset")), true);

  // Escape gives it back too.
  await page.click("#pname");
  await page.keyboard.press("Escape");
  assert.deepEqual(await panelsOpen(page), []);
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector(".preset")), true);
  await finish(opened);
});

test("saving stores the trimmed name with the current values and makes it the current preset", async () => {
  const native = new FakeNative();
  const opened = await open(native);
  const { page, backend, host } = opened;
  await host.set("velmora", 0.25);
  await host.set("lowcuton", true);
  await sync(page, host);

  await page.click("#save");
  await page.fill("#pdlg-name", "  Dusk  ");
  await page.press("#pdlg-name", "Enter");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "DUSK"));

  const [name, values] = lastCall(backend, "velmoraSaveUserPreset").params;
  assert.equal(name, "Dusk");
  assert.deepEqual(Object.keys(values), ["velmora", "pulsation", "shimmer", "mix", "lowcuthz", "lowcuton", "highcuthz", "highcuton"]);
  assert.deepEqual(values, { velmora: 0.25, pulsation: 0, shimmer: 0, mix: 1, lowcuthz: 130, lowcuton: 1, highcuthz: 6500, highcuton: 0 });
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Dusk"]);
  assert.deepEqual(await presetState(page), { name: "DUSK", deleteDim: false });
  assert.deepEqual(await panelsOpen(page), []);
  await finish(opened);
});

test("the current preset takes the name the presets file stored", async () => {
  // A store that keeps shorter names than the page expects: the page follows the answer.
  const native = new FakeNative({ nameLimit: 10 });
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click("#save");
  await page.fill("#pdlg-name", "Evening on the lake");
  await page.click("#pdlg-save");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "EVENING ON"));
  assert.deepEqual(Object.keys(native.user), ["Evening on"]);
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Evening on"]);
  assert.equal((await presetState(page)).deleteDim, false);

  // Deleting it works, because the page names what the file holds.
  await page.click("#pdel");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "INIT"));
  assert.deepEqual(native.user, {});

  // Control characters typed or pasted into the name are not part of it.
  await page.click("#save");
  await page.fill("#pdlg-name", " Du\u0001sk\t");
  await page.click("#pdlg-save");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "DUSK"));
  assert.deepEqual(Object.keys(native.user), ["Dusk"]);
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Dusk"]);
  await finish(opened);
});

test("a save or rename the file did not keep leaves every preset as it was and says so", async () => {
  const dusk = { velmora: 0.6 }, mine = { velmora: 0.3 };
  const full = (native) => native.fileSize();
  const cases = [
    // The answer shows what is on file, without the new preset.
    { what: "a file that cannot be written", from: "Pad", user: {}, limit: () => 0, typed: "Dusk", button: "#pdlg-save" },
    { what: "saving into a full file", from: "Mine", user: { Mine: mine }, limit: full, typed: "Dusk", button: "#pdlg-save" },
    { what: "saving by Enter into a full file", from: "Mine", user: { Mine: mine }, limit: full, typed: "Dusk", button: "Enter" },
    // A rename into a file near its cap: the old name stays where the new one did not go.
    { what: "renaming in a full file", from: "Dusk", user: { Dusk: dusk, Mine: mine }, limit: full, typed: "Dusk renamed",
      button: "#pdlg-rename" },
    // The answer still holds the name, with its old values: the new ones were not stored.
    { what: "saving over the current preset in a full file", from: "Mine", user: { Mine: mine }, limit: full, typed: "Mine",
      button: "#pdlg-save" },
    { what: "saving over another preset in a full file", from: "Pad", user: { Dusk: dusk, Mine: mine }, limit: full, typed: "Mine",
      button: "Enter" },
    { what: "renaming onto another preset in a full file", from: "Dusk", user: { Dusk: dusk, Mine: mine }, limit: full, typed: "Mine",
      button: "#pdlg-rename" },
  ];

  for (const { what, from, user, limit, typed, button } of cases) {
    const native = new FakeNative({ presetName: from, user });
    native.fileLimit = limit(native);
    const opened = await open(native);
    const { page, backend, host } = opened;
    const press = () => (button === "Enter" ? page.press("#pdlg-name", "Enter") : page.click(button));
    const before = await presetState(page);

    await page.click("#save");
    await page.fill("#pdlg-name", typed);
    await press();
    assert.ok(await waitFor(() => callsOf(backend, "velmoraSaveUserPreset").length === 1), what);
    assert.ok(await waitFor(async () => { const d = await dialogState(page); return d.hint === "Could not save the preset." || !d.open; }),
              what);
    await sync(page, host);

    assert.deepEqual(native.user, user, what);
    assert.equal(native.presetName, from, what);
    assert.equal(callsOf(backend, "velmoraDeleteUserPreset").length, 0, what);
    assert.equal(callsOf(backend, "velmoraSetPresetName").length, 0, what);
    assert.deepEqual(await presetState(page), before, what);
    const dialog = await dialogState(page);
    assert.deepEqual([dialog.open, dialog.field, dialog.hint, dialog.error], [true, typed, "Could not save the preset.", true], what);
    assert.deepEqual(await panelsOpen(page), ["scrim", "pdlg"], what);

    // Typing again takes the message away.
    await page.fill("#pdlg-name", typed + "!");
    assert.deepEqual([(await dialogState(page)).hint, (await dialogState(page)).error], ["", false], what);

    // Once there is room, the same press stores it.
    native.fileLimit = Infinity;
    await page.fill("#pdlg-name", typed);
    await press();
    assert.ok(await waitFor(async () => (await presetState(page)).name === typed.toUpperCase()), what);
    assert.deepEqual(await panelsOpen(page), [], what);
    assert.equal(native.presetName, typed, what);
    const names = button === "#pdlg-rename" ? Object.keys(user).filter((n) => n !== from) : Object.keys(user);
    assert.deepEqual(Object.keys(native.user), names.includes(typed) ? names : [...names, typed], what);
    assert.deepEqual(native.user[typed], lastCall(backend, "velmoraSaveUserPreset").params[1], what);
    await finish(opened);
  }
});

test("a value is compared as the presets file writes it: at most 15 decimal places", async () => {
  // What the store's writer emits for each value, and so what the file gives back.
  const cases = [
    { value: 0.1 + 0.2, written: "0.300000000000000" },
    { value: 1 / 3, written: "0.333333333333333" },
    { value: 2 / 3, written: "0.666666666666667" },
    { value: 0.9999999999999999, written: "1.000000000000000" },
    { value: -0.25, written: "-0.250000000000000" },
    // A slider's value comes from a float.
    { value: Math.fround(0.3), written: "0.300000011920929" },
    { value: Math.fround(123.45), written: "123.449996948242188" },
    // Integers, such as the cut frequencies in Hz and the switches, are written whole.
    { value: 130, written: "130.0" },
    { value: 6500, written: "6500.0" },
    { value: 1, written: "1.0" },
    // Outside 1e-5..1e6, 15 decimals after the first digit.
    { value: 1e-20, written: "9.999999999999999e-21" },
    { value: 1e-5, written: "1.000000000000000e-05" },
    { value: 0, written: "0.000000000000000e+00" },
    { value: 1234567.891, written: "1.234567891000000e+06" },
    { value: 2 ** 70 + 2 ** 20, written: "1.180591620717412e+21" },
    // An exact tie at the 16th decimal goes to the even digit, as the C library rounds it.
    { value: 1 / 65536, written: "0.000015258789062" },
    { value: 3 / 65536, written: "0.000045776367188" },
  ];
  const opened = await open();
  const { page } = opened;
  const rounded = await page.evaluate(async (values) => {
    const { asStored } = await import("./js/panels.js");
    return values.map((v) => asStored(v));
  }, cases.map((c) => c.value));
  cases.forEach(({ value, written }, i) => assert.equal(rounded[i], Number(written), `${value} is written ${written}`));

  // What is no number matches nothing.
  assert.deepEqual(await page.evaluate(async () => {
    const { asStored } = await import("./js/panels.js");
    return ["0.5", null, true, Infinity].map((v) => Number.isNaN(asStored(v)));
  }), [true, true, true, true]);
  await finish(opened);
});

test("a save holds when the file keeps the values rounded as it writes them", async () => {
  const native = new FakeNative({ presetName: "Mine", user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page, backend, host } = opened;
  // Values a float gives, with more decimals than the file keeps.
  await host.set("velmora", 0.3);
  await host.set("lowcuthz", 123.45);
  await sync(page, host);

  await page.click("#save");
  await page.fill("#pdlg-name", "Mine");
  await page.click("#pdlg-save");
  assert.ok(await waitFor(async () => (await panelsOpen(page)).length === 0));
  const sent = lastCall(backend, "velmoraSaveUserPreset").params[1];
  assert.notEqual(native.user.Mine.velmora, sent.velmora);
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Mine"]);
  assert.deepEqual(await presetState(page), { name: "MINE", deleteDim: false });
  await finish(opened);
});

test("the save dialog closes once the current preset changes or goes, and saves nothing for it", async () => {
  const alpha = { velmora: 0.2 }, beta = { velmora: 0.8 };
  const cases = [
    { what: "the next arrow", act: "#pnext", to: "Beta", user: { Alpha: alpha, Beta: beta },
      reopened: { field: "Beta", rename: true, hint: "" } },
    { what: "the previous arrow", act: "#pprev", to: "Trace", user: { Alpha: alpha, Beta: beta },
      reopened: { field: "", rename: false, hint: "Type a name." } },
    { what: "the bin", act: "#pdel", to: "Init", user: { Beta: beta },
      reopened: { field: "", rename: false, hint: "Type a name." } },
  ];

  for (const { what, act, to, user, reopened } of cases) {
    const native = new FakeNative({ presetName: "Alpha", user: { Alpha: alpha, Beta: beta } });
    const opened = await open(native);
    const { page, backend, host } = opened;

    await page.click("#save");
    assert.ok(await waitFor(async () => (await dialogState(page)).focused), what);
    const shown = await dialogState(page);
    assert.deepEqual([shown.field, shown.rename, shown.hint], ["Alpha", true, ""], what);

    await page.click(act);
    assert.ok(await waitFor(async () => (await presetState(page)).name === to.toUpperCase()), what);
    assert.deepEqual(await panelsOpen(page), [], what);

    // Nothing the dialog offered acts any more.
    await page.keyboard.press("Enter");
    await sync(page, host);
    assert.equal(callsOf(backend, "velmoraSaveUserPreset").length, 0, what);
    assert.equal(callsOf(backend, "velmoraDeleteUserPreset").length, act === "#pdel" ? 1 : 0, what);
    assert.deepEqual(native.user, user, what);

    // Opened again, it speaks of the preset now shown.
    await page.click("#save");
    assert.ok(await waitFor(async () => (await dialogState(page)).focused), what);
    const again = await dialogState(page);
    assert.deepEqual({ field: again.field, rename: again.rename, hint: again.hint }, reopened, what);
    await finish(opened);
  }
});

test("a save still on its way when the current preset changes leaves the new current preset shown", async () => {
  const alpha = { velmora: 0.2 }, beta = { velmora: 0.8 };
  for (const button of ["#pdlg-save", "#pdlg-rename"]) {
    const native = new FakeNative({ presetName: "Alpha", user: { Alpha: alpha, Beta: beta } });
    let answer;
    const late = (...args) => new Promise((resolve) => { answer = () => resolve(native.functions().velmoraSaveUserPreset(...args)); });
    const opened = await open(native, { overrides: { velmoraSaveUserPreset: late } });
    const { page, backend, host } = opened;

    await page.click("#save");
    await page.fill("#pdlg-name", "Gamma");
    await page.click(button);
    assert.ok(await waitFor(() => answer !== undefined), button);

    await page.click("#pnext");
    assert.ok(await waitFor(async () => (await presetState(page)).name === "BETA"), button);
    await page.click("#pname");
    assert.deepEqual((await presetList(page)).items, [["Alpha", false], ["Beta", true]], button);

    // The answer comes: the preset is stored as asked, the open list shows it, Beta stays current.
    answer();
    assert.ok(await waitFor(async () => (await presetList(page)).items.length === 3), button);
    assert.deepEqual((await presetList(page)).items, [["Alpha", false], ["Beta", true], ["Gamma", false]], button);
    await sync(page, host);
    assert.deepEqual(await presetState(page), { name: "BETA", deleteDim: false }, button);
    assert.equal(native.presetName, "Beta", button);
    assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Beta"], button);
    // A rename cut short this way keeps the old name: nothing is lost.
    assert.equal(callsOf(backend, "velmoraDeleteUserPreset").length, 0, button);
    assert.deepEqual(Object.keys(native.user), ["Alpha", "Beta", "Gamma"], button);
    assert.deepEqual(native.user.Alpha, alpha, button);
    await finish(opened);
  }
});

test("rename replaces the current user preset; renaming to its own name saves it again", async () => {
  const native = new FakeNative({ presetName: "A", user: { A: { velmora: 0.3 }, Z: { velmora: 0.9 } } });
  const opened = await open(native);
  const { page, backend } = opened;

  await page.click("#save");
  assert.ok(await waitFor(async () => (await dialogState(page)).focused));
  const opening = await dialogState(page);
  assert.deepEqual([opening.field, opening.rename, opening.hint], ["A", true, ""]);

  await page.fill("#pdlg-name", "B");
  await page.click("#pdlg-rename");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "B"));
  assert.deepEqual(callsOf(backend, "velmoraDeleteUserPreset").map((c) => c.params), [["A"]]);
  assert.deepEqual(lastCall(backend, "velmoraSaveUserPreset").params[0], "B");
  assert.deepEqual(Object.keys(native.user), ["Z", "B"]);

  await page.click("#save");
  await page.click("#pdlg-rename");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraSaveUserPreset").length === 2));
  assert.equal(callsOf(backend, "velmoraDeleteUserPreset").length, 1);
  assert.deepEqual(Object.keys(native.user), ["Z", "B"]);
  await finish(opened);
});

test("deleting the current user preset falls back to Init; a factory preset cannot be deleted", async () => {
  const native = new FakeNative({ presetName: "Mine", user: { Mine: { velmora: 0.3 } } });
  const opened = await open(native);
  const { page, backend } = opened;

  assert.deepEqual(await presetState(page), { name: "MINE", deleteDim: false });
  await page.click("#pdel");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraSetPresetName").length === 1));
  assert.deepEqual(lastCall(backend, "velmoraDeleteUserPreset").params, ["Mine"]);
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [factoryPresets.Init]);
  assert.deepEqual(lastCall(backend, "velmoraSetPresetName").params, ["Init"]);
  assert.deepEqual(await presetState(page), { name: "INIT", deleteDim: true });

  await page.click("#pdel");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraDeleteUserPreset").length === 1));
  await finish(opened);
});

test("names of the object prototype are preset names like any other", async () => {
  // Named "constructor" with no such preset: not a user preset, nothing to delete or apply.
  let native = new FakeNative({ presetName: "constructor" });
  let opened = await open(native);
  let { page, backend } = opened;
  assert.deepEqual(await presetState(page), { name: "CONSTRUCTOR", deleteDim: true });
  await page.click("#pdel");
  await page.click("#save");
  assert.equal((await dialogState(page)).field, "");
  for (const name of ["toString", "constructor", "__proto__", "hasOwnProperty"]) {
    await page.fill("#pdlg-name", name);
    assert.equal((await dialogState(page)).hint, "", name);
  }
  await page.waitForTimeout(100);
  assert.equal(callsOf(backend, "velmoraDeleteUserPreset").length, 0);
  await finish(opened);

  // User presets with those names apply their own values, and can be saved and deleted.
  const user = JSON.parse('{"constructor": {"velmora": 0.2}, "__proto__": {"velmora": 0.4}}');
  native = new FakeNative({ user });
  opened = await open(native);
  ({ page, backend } = opened);
  await page.click("#pname");
  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#ppanel .pitem")].map((b) => b.textContent)),
                   ["constructor", "__proto__"]);
  await page.click('#ppanel .pitem:has-text("constructor")');
  assert.ok(await waitFor(async () => (await presetState(page)).name === "CONSTRUCTOR"));
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [{ velmora: 0.2 }]);
  assert.equal((await presetState(page)).deleteDim, false);

  await page.click("#pnext");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "__PROTO__"));
  assert.deepEqual(lastCall(backend, "velmoraApplyPreset").params, [{ velmora: 0.4 }]);

  await page.click("#save");
  await page.fill("#pdlg-name", "toString");
  await page.click("#pdlg-save");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "TOSTRING"));
  assert.deepEqual(Object.keys(native.user), ["constructor", "__proto__", "toString"]);
  await page.click("#pdel");
  assert.ok(await waitFor(async () => (await presetState(page)).name === "INIT"));
  assert.deepEqual(Object.keys(native.user), ["constructor", "__proto__"]);
  await finish(opened);
});

test("names and texts from outside are shown as text, never as markup", async () => {
  const native = new FakeNative({ presetName: hostile, user: { [hostile]: { velmora: 0.3 } } });
  native.about = { ...native.about, version: hostile, host: hostile, os: hostile, format: hostile };
  native.update = { ...native.update, done: true, ok: true, available: true, latest: hostile, notes: hostile, date: hostile };
  const opened = await open(native);
  const { page } = opened;

  await page.click("#pname");
  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  assert.ok(await waitFor(() => page.evaluate(() => document.getElementById("upd").classList.contains("on"))));

  const shown = await page.evaluate(() => ({
    capsule: document.getElementById("pname").textContent,
    version: document.getElementById("abver").textContent,
    info: [...document.querySelectorAll("#abinfo .v")].map((v) => v.textContent),
    hint: document.getElementById("abupdhint").textContent,
    banner: document.getElementById("updtxt").textContent,
    images: document.querySelectorAll("img").length,
  }));
  assert.equal(shown.capsule, hostile.toUpperCase());
  assert.equal(shown.version, "Velmora " + hostile);
  assert.equal(shown.info[0], `${hostile} ${DOT} ${hostile}`);
  assert.ok(shown.info[1].endsWith(hostile));
  assert.ok(shown.hint.startsWith(`Velmora ${hostile} is available (${hostile}): ${hostile}.`), shown.hint);
  assert.equal(shown.banner, `Velmora ${hostile} is available`);
  assert.equal(shown.images, 0);

  await page.click("#pname");
  await page.click('#ppanel .stabs button:has-text("Yours")');
  assert.equal(await page.textContent("#ppanel .pitem"), hostile);
  await finish(opened);
});

// ---- about -----------------------------------------------------------------------------

test("the About rows", async () => {
  const rows = [
    { what: "a prepared VST3 in a host", about: {},
      expected: [["Format", `VST3 ${DOT} Bitwig Studio`], ["Session", `48 kHz ${DOT} 512 samples ${DOT} Linux`], ["Latency", `299 ms ${DOT} 14336 samples`]] },
    { what: "an unknown host at 44.1 kHz", about: { host: "Unknown", sampleRate: 44100, blockSize: 256, latency: 8192 },
      expected: [["Format", "VST3"], ["Session", `44.1 kHz ${DOT} 256 samples ${DOT} Linux`], ["Latency", `186 ms ${DOT} 8192 samples`]] },
    { what: "the standalone application", about: { format: "Standalone", host: "Standalone" },
      expected: [["Format", "Standalone"], ["Session", `48 kHz ${DOT} 512 samples ${DOT} Linux`], ["Latency", `299 ms ${DOT} 14336 samples`]] },
    { what: "an instance never prepared", about: { sampleRate: 0, blockSize: 0, host: "" },
      expected: [["Format", "VST3"], ["Session", "Linux"], ["Latency", ""]] },
    { what: "an answer without a block size", about: { blockSize: undefined },
      expected: [["Format", `VST3 ${DOT} Bitwig Studio`], ["Session", `48 kHz ${DOT} ? samples ${DOT} Linux`], ["Latency", `299 ms ${DOT} 14336 samples`]] },
  ];

  for (const { what, about, expected } of rows) {
    const native = new FakeNative();
    native.about = { ...native.about, ...about };
    const opened = await open(native);
    const { page, backend } = opened;
    await page.click("#logo");
    await page.click('#stabs button[data-k="about"]');
    assert.ok(await waitFor(() => page.evaluate(() => document.querySelectorAll("#abinfo .k").length === 3)), what);

    const shown = await page.evaluate(() => ({
      version: document.getElementById("abver").textContent,
      rows: [...document.querySelectorAll("#abinfo .k")].map((k) => [k.textContent, k.nextElementSibling.textContent]),
      links: [...document.querySelectorAll("#ablinks button")].map((b) => b.textContent),
    }));
    assert.equal(shown.version, "Velmora 1.1.0", what);
    assert.deepEqual(shown.rows, expected, what);
    assert.deepEqual(shown.links, ["Website"], what);

    // Shown again, the rows are rebuilt, not added to.
    await page.click('#stabs button[data-k="engine"]');
    await page.click('#stabs button[data-k="about"]');
    assert.ok(await waitFor(() => callsOf(backend, "velmoraAbout").length === 2));
    await sync(page, opened.host);
    assert.equal(await page.locator("#abinfo .k").count(), 3, what);

    await page.click('#ablinks button:has-text("Website")');
    assert.ok(await waitFor(() => callsOf(backend, "velmoraOpen").length === 1));
    assert.deepEqual(lastCall(backend, "velmoraOpen").params, ["site"]);
    await finish(opened);
  }
});

// ---- update line and banner ------------------------------------------------------------

const updateLine = (page) => page.evaluate(() => ({
  on: [...document.querySelectorAll("#abupdseg button.on")].map((b) => b.textContent),
  checkDisabled: document.getElementById("abcheck").disabled,
  download: getComputedStyle(document.getElementById("abget")).display !== "none",
  hint: document.getElementById("abupdhint").textContent,
  banner: document.getElementById("upd").classList.contains("on") ? document.getElementById("updtxt").textContent : null,
}));

const blank = { enabled: true, checking: false, done: false, ok: false, available: false, latest: "", date: "", notes: "",
                error: "", checkedAt: "", dismissed: "" };

test("the update line and banner for each state of the checker", async () => {
  const states = [
    { what: "checking", state: { checking: true },
      line: { on: ["On"], checkDisabled: true, download: false, hint: `Checking${ELLIPSIS}`, banner: null } },
    { what: "never checked, switched on", state: {},
      line: { on: ["On"], checkDisabled: false, download: false, banner: null,
              hint: "Checked once per session, a few seconds after this window opens. A single request for one small file; nothing about you or your system is sent." } },
    { what: "never checked, switched off", state: { enabled: false },
      line: { on: ["Off"], checkDisabled: false, download: false, banner: null, hint: "Off: nothing is ever requested. Check now asks once." } },
    { what: "a failed check", state: { done: true, error: "HTTP 503", checkedAt: "2025-03-01T14:30:00.000+01:00" },
      line: { on: ["On"], checkDisabled: false, download: false, banner: null,
              hint: `Could not check (HTTP 503) ${DOT} Mar 1, 08:30 AM. Nothing is sent, nothing is retried on its own.` } },
    { what: "a failed check without a reason or a time", state: { done: true },
      line: { on: ["On"], checkDisabled: false, download: false, banner: null,
              hint: "Could not check (no answer). Nothing is sent, nothing is retried on its own." } },
    { what: "an update", state: { done: true, ok: true, available: true, latest: "1.2.0", date: "2025-03-01", notes: "Faster shimmer" },
      line: { on: ["On"], checkDisabled: false, download: true, banner: "Velmora 1.2.0 is available",
              hint: "Velmora 1.2.0 is available (Mar 1, 2025): Faster shimmer. Download opens the site in your browser; nothing is downloaded by the plug-in." } },
    { what: "an update without date or notes", state: { done: true, ok: true, available: true, latest: "1.2.0" },
      line: { on: ["On"], checkDisabled: false, download: true, banner: "Velmora 1.2.0 is available",
              hint: "Velmora 1.2.0 is available. Download opens the site in your browser; nothing is downloaded by the plug-in." } },
    { what: "an update already dismissed", state: { done: true, ok: true, available: true, latest: "1.2.0", dismissed: "1.2.0", date: "spring 2025" },
      line: { on: ["On"], checkDisabled: false, download: true, banner: null,
              hint: "Velmora 1.2.0 is available (spring 2025). Download opens the site in your browser; nothing is downloaded by the plug-in." } },
    { what: "up to date", state: { done: true, ok: true, latest: "1.1.0", checkedAt: "2025-12-24T23:05:00.000Z" },
      line: { on: ["On"], checkDisabled: false, download: false, banner: null, hint: `Up to date (latest: 1.1.0) ${DOT} checked Dec 24, 06:05 PM.` } },
    { what: "a check from an earlier process", state: { checkedAt: "2025-06-10T09:00:00.000+02:00" },
      line: { on: ["On"], checkDisabled: false, download: false, banner: null, hint: `Up to date ${DOT} checked Jun 10, 03:00 AM.` } },
  ];

  const native = new FakeNative();
  const opened = await open(native);
  const { page, host } = opened;
  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  // The tab asks for the state once; its answer must not come in among the events below.
  assert.ok(await waitFor(() => callsOf(opened.backend, "velmoraUpdateState").length === 1), "the About tab asked for no state");
  await sync(page, host);

  for (const { what, state, line } of states) {
    // The native side's state is the one its events carry, so an answer of its own agrees.
    native.update = { ...blank, ...state };
    host.emit("velmoraUpdate", native.update);
    await sync(page, host);
    assert.deepEqual(await updateLine(page), line, what);
  }
  await finish(opened);
});

test("the page asks for the update state only with the About tab; the banner follows every state", async () => {
  const native = new FakeNative();
  native.update = { ...blank, done: true, ok: true, available: true, latest: "1.2.0" };
  const opened = await open(native);
  const { page, backend, host } = opened;

  await page.waitForTimeout(300);
  assert.equal(callsOf(backend, "velmoraUpdateState").length, 0);
  assert.equal((await updateLine(page)).banner, null);

  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  assert.ok(await waitFor(async () => (await updateLine(page)).banner === "Velmora 1.2.0 is available"));
  await page.keyboard.press("Escape");

  await page.click("#updgo");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraOpen").length === 1));
  assert.deepEqual(lastCall(backend, "velmoraOpen").params, ["update"]);

  // Dismissed: hidden for this version, shown again for a newer one.
  await page.click("#updx");
  assert.ok(await waitFor(async () => (await updateLine(page)).banner === null));
  assert.deepEqual(lastCall(backend, "velmoraUpdateDismiss").params, ["1.2.0"]);
  host.emit("velmoraUpdate", { ...native.updateState(), latest: "1.3.0" });
  assert.ok(await waitFor(async () => (await updateLine(page)).banner === "Velmora 1.3.0 is available"));

  // An empty event counts as no state at all.
  host.emit("velmoraUpdate", null);
  assert.ok(await waitFor(async () => (await updateLine(page)).banner === null));
  await finish(opened);
});

test("the update switch, Check now and Download of the About tab", async () => {
  const native = new FakeNative();
  const opened = await open(native);
  const { page, backend, host } = opened;
  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  assert.ok(await waitFor(async () => (await updateLine(page)).on[0] === "On"));

  await page.click('#abupdseg button:has-text("Off")');
  assert.ok(await waitFor(async () => (await updateLine(page)).on[0] === "Off"));
  assert.deepEqual(lastCall(backend, "velmoraUpdateEnable").params, [false]);
  assert.equal(native.update.enabled, false);
  await page.click('#abupdseg button:has-text("On")');
  assert.ok(await waitFor(async () => (await updateLine(page)).on[0] === "On"));
  assert.deepEqual(lastCall(backend, "velmoraUpdateEnable").params, [true]);

  await page.click("#abcheck");
  assert.ok(await waitFor(async () => (await updateLine(page)).checkDisabled));
  assert.equal(callsOf(backend, "velmoraUpdateCheck").length, 1);
  assert.equal((await updateLine(page)).hint, `Checking${ELLIPSIS}`);

  // The result arrives as an event.
  native.update = { ...native.update, checking: false, done: true, ok: true, available: true, latest: "1.2.0" };
  host.emit("velmoraUpdate", native.updateState());
  assert.ok(await waitFor(async () => (await updateLine(page)).download));
  assert.equal((await updateLine(page)).checkDisabled, false);
  await page.click("#abget");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraOpen").length === 1));
  assert.deepEqual(lastCall(backend, "velmoraOpen").params, ["update"]);

  await finish(opened);
});

const NOT_SAVED = " The switch is not saved yet: Velmora keeps trying while it is loaded.";

test("a switch the settings file has not taken yet is said after the update hint, until a state says it is saved", async () => {
  const native = new FakeNative();
  native.settingsWritable = false;
  const opened = await open(native);
  const { page, backend, host } = opened;
  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  assert.ok(await waitFor(async () => (await updateLine(page)).on[0] === "On"));
  assert.equal((await updateLine(page)).hint, "Checked once per session, a few seconds after this window opens. A single request for one small file; nothing about you or your system is sent.");

  await page.click('#abupdseg button:has-text("Off")');
  assert.ok(await waitFor(async () => (await updateLine(page)).on[0] === "Off"));
  assert.deepEqual(lastCall(backend, "velmoraUpdateEnable").params, [false]);
  assert.equal((await updateLine(page)).hint, "Off: nothing is ever requested. Check now asks once." + NOT_SAVED);

  // The native side gets the switch into the file on a later try and says so.
  native.update.switchSaved = true;
  host.emit("velmoraUpdate", native.updateState());
  assert.ok(await waitFor(async () => (await updateLine(page)).hint === "Off: nothing is ever requested. Check now asks once."));

  // The sentence follows whatever the hint says; a state without the key counts as saved.
  const cases = [
    { state: { ...blank, checking: true, switchSaved: false }, hint: `Checking${ELLIPSIS}` + NOT_SAVED },
    { state: { ...blank, done: true, ok: true, latest: "1.1.0", switchSaved: false }, hint: "Up to date (latest: 1.1.0)." + NOT_SAVED },
    { state: { ...blank, done: true, ok: true, latest: "1.1.0", switchSaved: true }, hint: "Up to date (latest: 1.1.0)." },
    { state: { ...blank, done: true, ok: true, latest: "1.1.0" }, hint: "Up to date (latest: 1.1.0)." },
    { state: { ...blank, done: true, ok: true, latest: "1.1.0", switchSaved: "false" }, hint: "Up to date (latest: 1.1.0)." },
  ];
  for (const { state, hint } of cases) {
    host.emit("velmoraUpdate", state);
    await sync(page, host);
    assert.equal((await updateLine(page)).hint, hint, JSON.stringify(state));
  }
  await finish(opened);
});

test("an update-state answer that is no state keeps the last one", async () => {
  const native = new FakeNative();
  const opened = await open(native, { overrides: { velmoraUpdateState: "not a state" } });
  const { page, backend, host } = opened;
  host.emit("velmoraUpdate", { ...blank, done: true, ok: true, available: true, latest: "1.2.0" });
  assert.ok(await waitFor(async () => (await updateLine(page)).banner === "Velmora 1.2.0 is available"));

  await page.click("#logo");
  await page.click('#stabs button[data-k="about"]');
  assert.ok(await waitFor(() => callsOf(backend, "velmoraUpdateState").length === 1));
  await sync(page, host);
  const line = await updateLine(page);
  assert.equal(line.banner, "Velmora 1.2.0 is available");
  assert.equal(line.download, true);
  await finish(opened);
});

// ---- AltGr aid -------------------------------------------------------------------------

// A key release the page sees without its press, as in a host that keeps the presses.
async function release(page, selector, code, { ctrl = true, shift = false, pressFirst = false } = {}) {
  await page.evaluate(([s, c, ctrlKey, shiftKey, press]) => {
    const el = s ? document.querySelector(s) : document.body;
    if (press) el.dispatchEvent(new KeyboardEvent("keydown", { code: c, ctrlKey, shiftKey, bubbles: true }));
    el.dispatchEvent(new KeyboardEvent("keyup", { code: c, ctrlKey, shiftKey, bubbles: true }));
  }, [selector, code, ctrl, shift, pressFirst]);
}

async function openDialogWith(page, text, selection) {
  await page.click("#save");
  await page.fill("#pdlg-name", text);
  await page.evaluate(([a, b]) => document.getElementById("pdlg-name").setSelectionRange(a, b), selection);
}

test("an orphan key release with Ctrl in a text field types its AltGr character in place of the selection", async () => {
  const native = new FakeNative();
  native.altGr = (scan, shift) => (scan === 0x12 ? (shift ? "E" : "\u20ac") : "");
  const opened = await open(native);
  const { page, backend } = opened;

  await openDialogWith(page, "Pad 1", [3, 5]);
  await page.evaluate(() => {
    window.__inputs = [];
    document.getElementById("pdlg").addEventListener("input", (e) => window.__inputs.push(e.target.id));
  });
  await release(page, "#pdlg-name", "KeyE");
  assert.ok(await waitFor(() => page.evaluate(() => document.getElementById("pdlg-name").value === "Pad\u20ac")));
  assert.deepEqual(lastCall(backend, "velmoraAltGr").params, [0x12, false]);
  const after = await page.evaluate(() => ({
    caret: [document.getElementById("pdlg-name").selectionStart, document.getElementById("pdlg-name").selectionEnd],
    inputs: window.__inputs, hint: document.getElementById("pdlg-hint").textContent,
  }));
  // The caret after the new character; the field's own listeners heard it (the name check ran).
  assert.deepEqual(after, { caret: [4, 4], inputs: ["pdlg-name"], hint: "" });

  await release(page, "#pdlg-name", "Digit2", { shift: true });
  assert.ok(await waitFor(() => page.evaluate(() => document.getElementById("pdlg-name").value === "Pad\u20ac")));
  assert.deepEqual(lastCall(backend, "velmoraAltGr").params, [0x03, true]);
  await page.waitForTimeout(100);
  assert.equal(await page.inputValue("#pdlg-name"), "Pad\u20ac", "an empty answer types nothing");

  await release(page, "#pdlg-name", "KeyE", { shift: true });
  assert.ok(await waitFor(async () => (await page.inputValue("#pdlg-name")) === "Pad\u20acE"));
  assert.deepEqual(lastCall(backend, "velmoraAltGr").params, [0x12, true]);
  await finish(opened);
});

test("the AltGr aid stays out of the way", async () => {
  const native = new FakeNative();
  native.altGr = () => "@";
  const opened = await open(native);
  const { page, backend } = opened;
  await openDialogWith(page, "abc", [3, 3]);

  const quiet = [
    { what: "a release with its press", code: "KeyQ", pressFirst: true },
    { what: "a release without Ctrl", code: "KeyQ", ctrl: false },
    { what: "a key outside the table", code: "Space" },
    { what: "a function key", code: "F5" },
    { what: "a release outside a text field", code: "KeyQ", selector: null },
  ];
  for (const { what, code, ctrl = true, pressFirst = false, selector = "#pdlg-name" } of quiet) {
    await release(page, selector, code, { ctrl, pressFirst });
    await page.waitForTimeout(60);
    assert.equal(callsOf(backend, "velmoraAltGr").length, 0, what);
  }

  // A full field takes nothing more, unless the new character replaces a selection.
  await page.evaluate(() => {
    const f = document.getElementById("pdlg-name");
    f.value = "x".repeat(28);
    f.setSelectionRange(28, 28);
  });
  await release(page, "#pdlg-name", "KeyQ");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraAltGr").length === 1));
  await page.waitForTimeout(60);
  assert.equal(await page.inputValue("#pdlg-name"), "x".repeat(28));
  await page.evaluate(() => document.getElementById("pdlg-name").setSelectionRange(0, 1));
  await release(page, "#pdlg-name", "KeyQ");
  assert.ok(await waitFor(async () => (await page.inputValue("#pdlg-name")) === "@" + "x".repeat(27)));

  // A focus that moved while the answer was on its way: nothing is written.
  let answer;
  native.altGr = () => new Promise((resolve) => { answer = resolve; });
  await page.fill("#pdlg-name", "abc");
  await release(page, "#pdlg-name", "KeyQ");
  assert.ok(await waitFor(() => answer !== undefined));
  await page.evaluate(() => document.getElementById("pdlg-name").blur());
  answer("@");
  await page.waitForTimeout(100);
  assert.equal(await page.inputValue("#pdlg-name"), "abc");
  await finish(opened);
});

test("a press forgotten on blur or older than 3 seconds no longer vouches for its release", async () => {
  const native = new FakeNative();
  native.altGr = () => "#";
  // A press's age is read on the page's clock, which the test moves.
  const opened = await open(native, { clock: true });
  const { page, backend } = opened;
  await openDialogWith(page, "", [0, 0]);

  await page.evaluate(() => document.getElementById("pdlg-name").dispatchEvent(new KeyboardEvent("keydown", { code: "Digit3", ctrlKey: true, bubbles: true })));
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await release(page, "#pdlg-name", "Digit3");
  assert.ok(await waitFor(async () => (await page.inputValue("#pdlg-name")) === "#"));
  assert.deepEqual(lastCall(backend, "velmoraAltGr").params, [0x04, false]);

  const asks = await countCalls(page, "velmoraAltGr");
  await pauseClockSoon(page, 100);
  await page.evaluate(() => document.getElementById("pdlg-name").dispatchEvent(new KeyboardEvent("keydown", { code: "Digit3", ctrlKey: true, bubbles: true })));
  await page.clock.runFor(2500);
  await release(page, "#pdlg-name", "Digit3");
  assert.equal(await asks.asked(), 0, "a press 2.5 s old still counts");

  await page.evaluate(() => document.getElementById("pdlg-name").dispatchEvent(new KeyboardEvent("keydown", { code: "Digit3", ctrlKey: true, bubbles: true })));
  await page.clock.runFor(3100);
  await release(page, "#pdlg-name", "Digit3");
  assert.equal(await asks.asked(), 1, "a press 3.1 s old vouches for nothing");
  assert.ok(await waitFor(() => callsOf(backend, "velmoraAltGr").length === 2));
  await page.clock.resume();
  await finish(opened);
});

test("the scan codes of the keys the AltGr aid knows", async () => {
  const codes = {
    Backquote: 0x29, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07, Digit7: 0x08,
    Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C, Equal: 0x0D,
    KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16, KeyI: 0x17, KeyO: 0x18, KeyP: 0x19,
    BracketLeft: 0x1A, BracketRight: 0x1B,
    KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26,
    Semicolon: 0x27, Quote: 0x28, Backslash: 0x2B, IntlBackslash: 0x56,
    KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32, Comma: 0x33, Period: 0x34, Slash: 0x35,
  };
  const opened = await open();
  const { page, backend } = opened;
  await openDialogWith(page, "", [0, 0]);

  for (const code of Object.keys(codes))
    await release(page, "#pdlg-name", code);
  assert.ok(await waitFor(() => callsOf(backend, "velmoraAltGr").length === Object.keys(codes).length));
  assert.deepEqual(callsOf(backend, "velmoraAltGr").map((c) => c.params[0]), Object.values(codes));
  await finish(opened);
});

// ---- spectrum --------------------------------------------------------------------------

const spectrum = (page) => page.evaluate(() => {
  const path = document.querySelector(".filters .spectrum");
  const style = getComputedStyle(path);
  return { d: path.getAttribute("d"), opacity: path.style.opacity, transition: `${style.transitionProperty} ${style.transitionDuration} ${style.transitionTimingFunction}`,
           fill: style.fill };
});

test("the spectrum trace: its points, an empty frame ignored, and the fade when frames stop", async () => {
  const opened = await open();
  const { page, host } = opened;

  const before = await spectrum(page);
  assert.equal(before.d, null);
  assert.equal(before.transition, "opacity 0.5s linear");
  assert.equal(before.fill, "rgb(43, 42, 38)");

  // The page's timers run on a clock the test moves, so a loaded machine cannot fade the trace
  // before it is looked at.
  await page.clock.install();
  await pauseClockSoon(page, 1000);

  // Four bands: the floor, a level under it, one inside, one above the top.
  host.emit("velmoraSpectre", [-78, -120, -42, 0]);
  await host.settled();
  const drawn = await spectrum(page);
  // x = (i + 0.5) / 4 * 340; y = 104 - (clamp(level, -78, -6) + 78) / 72 * 104.
  assert.equal(drawn.d, "M0,104L42.5,104.0L127.5,104.0L212.5,52.0L297.5,0.0L340,104Z");
  assert.equal(drawn.opacity, "0.16");

  // 120 bands, as the plug-in sends them.
  const levels = Array.from({ length: 120 }, (_, i) => -78 + (i % 12) * 6);
  host.emit("velmoraSpectre", levels);
  await host.settled();
  const points = (await spectrum(page)).d.slice(1, -1).split("L").map((p) => p.split(",").map(Number));
  assert.equal(points.length, 122);
  assert.deepEqual(points[1], [1.4, 104]);
  assert.deepEqual(points[7], [18.4, 52]);
  assert.deepEqual(points[12], [32.6, 8.7]);
  assert.deepEqual(points[120], [338.6, 8.7]);

  // An empty frame changes nothing and does not keep the trace alive: the fade starts 400 ms
  // after the last real frame.
  host.emit("velmoraSpectre", levels);
  await host.settled();
  const kept = (await spectrum(page)).d;
  await page.clock.runFor(200);
  host.emit("velmoraSpectre", []);
  host.emit("velmoraSpectre", "not a frame");
  await host.settled();
  assert.equal((await spectrum(page)).d, kept);
  await page.clock.runFor(199);
  assert.equal((await spectrum(page)).opacity, "0.16");

  // The fade runs on the document's timeline, not on the clock above. The trace is shown in
  // full and the timeline held still, so that the fade is looked at where it starts however
  // slowly the machine gets there.
  await page.evaluate(() => document.querySelector(".filters .spectrum").getAnimations().forEach((a) => a.finish()));
  const timeline = await page.context().newCDPSession(page);
  await timeline.send("Animation.enable");
  await timeline.send("Animation.setPlaybackRate", { playbackRate: 0 });

  await page.clock.runFor(1);
  assert.equal((await spectrum(page)).opacity, "0");
  // The path stays for the next frame; the fade itself runs half a second, evenly.
  assert.equal((await spectrum(page)).d, kept);
  const fade = await page.evaluate(() => {
    const path = document.querySelector(".filters .spectrum");
    const opacity = () => getComputedStyle(path).opacity;
    const running = path.getAnimations();
    if (running.length !== 1) return { running: running.length };
    const [transition] = running;
    const { duration, easing } = transition.effect.getTiming();
    const seen = { property: transition.transitionProperty, duration, easing, start: opacity() };
    transition.currentTime = 250;
    return { ...seen, halfway: opacity() };
  });
  assert.deepEqual(fade, { property: "opacity", duration: 500, easing: "linear", start: "0.16", halfway: "0.08" });
  await timeline.send("Animation.setPlaybackRate", { playbackRate: 1 });
  await timeline.detach();
  await page.clock.resume();
  assert.ok(await waitFor(() => page.evaluate(() => getComputedStyle(document.querySelector(".filters .spectrum")).opacity === "0")),
            "the trace did not fade out");

  // Levels that are not numbers lie on the floor.
  host.emit("velmoraSpectre", [null, "x", -6]);
  await sync(page, host);
  assert.equal((await spectrum(page)).d, "M0,104L56.7,104.0L170.0,104.0L283.3,0.0L340,104Z");
  await finish(opened);
});

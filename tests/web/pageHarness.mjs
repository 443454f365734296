// Serves the editor's page on the loopback interface and opens it in Debian's chromium with a
// stand-in for the plug-in's native side that speaks JUCE's bridge protocol: the page posts
// JSON {eventId, payload} through window.__JUCE__.postMessage, and the native side answers by
// calling window.__JUCE__.backend.emitByBackend(eventId, JSON text).
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function pageFiles() {
  const manifest = process.env.VELMORA_WEB_MANIFEST;
  if (!manifest) throw new Error("VELMORA_WEB_MANIFEST is not set");
  const files = new Map();
  for (const row of readFileSync(manifest, "utf8").split("\n")) {
    const [path, mime, source] = row.split("|");
    if (source) files.set(path, { mime, source });
  }
  return files;
}

// Answers like the resource provider: "/" is the document, anything unknown is not found.
export async function serve(files) {
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    requests.push(path);
    const file = files.get(path === "/" ? "index.html" : path.slice(1));
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": file.mime }).end(readFileSync(file.source));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// `options` adds context options, such as the locale and time zone the page's dates are shown in.
export async function launch(options = {}) {
  const userDataDir = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    ...options,
    executablePath: process.env.VELMORA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
    ],
  });
  // Every action waits for the page; on a busy machine a page that only draws slowly must not
  // count as broken.
  context.setDefaultTimeout(60000);
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// The twelve host parameters as the plug-in lays them out: ranges, steps and defaults.
const skewFor = (start, end, centre) => Math.log(0.5) / Math.log((centre - start) / (end - start));
const unit = { kind: "slider", start: 0, end: 1, skew: 1, interval: 0.001 };

export const parameters = {
  velmora: { ...unit, name: "Velmora", def: 0.5 },
  mix: { ...unit, name: "Mix", def: 1 },
  pulsation: { ...unit, name: "Pulsation", def: 0 },
  shimmer: { ...unit, name: "Shimmer", def: 0 },
  lowcuthz: { kind: "slider", name: "Low cut", start: 20, end: 400, skew: skewFor(20, 400, 130), interval: 0.01, def: 130 },
  highcuthz: { kind: "slider", name: "High cut", start: 1500, end: 20000, skew: skewFor(1500, 20000, 6500), interval: 0.01, def: 6500 },
  lowcuton: { kind: "toggle", name: "Low cut on", def: false },
  highcuton: { kind: "toggle", name: "High cut on", def: false },
  latence: { kind: "comboBox", name: "Latency", choices: ["Normal", "Short"], def: 0 },
  fondu: { kind: "comboBox", name: "Crossfade", choices: ["Continuous", "Short"], def: 0 },
  depart: { kind: "comboBox", name: "Start", choices: ["Fade", "Full"], def: 0 },
  bypass: { kind: "toggle", name: "Bypass", def: false },
};

export const hostIndices = Object.fromEntries(Object.keys(parameters).map((id, i) => [id, i]));

const idsOf = (kind) => Object.keys(parameters).filter((id) => parameters[id].kind === kind);

// What a NormalisableRange does with a slider value: to 0..1 and back, snapped to its step.
const toNormalised = (p, v) => Math.pow(Math.min(1, Math.max(0, (v - p.start) / (p.end - p.start))), p.skew);
function fromNormalised(p, n) {
  const v = p.start + (p.end - p.start) * Math.exp(Math.log(Math.min(1, Math.max(0, n))) / p.skew);
  const snapped = p.start + p.interval * Math.floor((v - p.start) / p.interval + 0.5);
  return Math.min(p.end, Math.max(p.start, snapped));
}

/*  The native side's relays and parameter attachments as JUCE runs them, for the twelve
    parameters: each relay answers the page's initial-update request with the parameter's
    properties and value; a value from the page changes the parameter (sliders within the
    page's drag gesture, switches and choices as one whole gesture each) and comes back to the
    page as the parameter's own value; the host can move a parameter, which the page hears.
    `log` records what the host sees: gesture starts and ends and value changes, per id. */
/*  A message from the native side as the page receives it: its JSON text handed to the page's
    bridge. A long one (an answer holding some twenty thousand presets takes megabytes) is handed
    over in pieces first: the browser's debugging protocol, the way in here, would otherwise
    take a third of a second of the page's thread to receive one message of that size, a cost
    of this stand-in alone, and hide what the page itself spends on the answer. */
const PIECE = 1 << 18;

async function deliverText(page, eventId, text) {
  if (text.length <= PIECE)
    return page.evaluate(([e, t]) => window.__JUCE__.backend.emitByBackend(e, t), [eventId, text]);

  await page.evaluate(() => { window.__velmoraPieces = []; });
  for (let i = 0; i < text.length; i += PIECE)
    await page.evaluate((p) => { window.__velmoraPieces.push(p); }, text.slice(i, i + PIECE));
  return page.evaluate((e) => {
    const t = window.__velmoraPieces.join("");
    window.__velmoraPieces = [];
    return window.__JUCE__.backend.emitByBackend(e, t);
  }, eventId);
}

class FakeHost {
  constructor() {
    this.values = Object.fromEntries(Object.entries(parameters).map(([id, p]) => [id, p.def]));
    this.log = [];
    this.parameterIndices = [];
    this.page = null;
    this.queue = Promise.resolve();
  }

  emit(eventId, payload) {
    const text = JSON.stringify(payload);
    if (this.held) this.held.push([eventId, text]);
    else this.deliverNow(eventId, text);
  }

  deliverNow(eventId, text) {
    this.queue = this.queue.then(() => deliverText(this.page, eventId, text)).catch(() => {});
  }

  // From now on the page hears nothing until `deliver`: what the native side sends waits in
  // order, as it does behind a busy message thread or web view, while the page goes on sending.
  hold() { this.held = this.held || []; }

  // How many events are waiting for the page.
  heldCount() { return this.held ? this.held.length : 0; }

  // Loses every waiting event and stops holding, as the native side drops what it sends while
  // the web view is hidden.
  drop() { this.held = null; }

  // Lets the oldest `count` waiting events reach the page (all of them, and stops holding,
  // without a count), and resolves once they have been handled there.
  deliver(count) {
    const all = count === undefined;
    const batch = this.held ? this.held.splice(0, all ? this.held.length : count) : [];
    if (all) this.held = null;
    for (const [eventId, text] of batch) this.deliverNow(eventId, text);
    return this.settled();
  }

  // Every event sent to the page so far has been delivered.
  settled() { return this.queue; }

  relayEvent(id) {
    return "__juce__" + parameters[id].kind + id;
  }

  sendValue(id) {
    const p = parameters[id];
    const v = this.values[id];
    const value = p.kind === "slider" ? Math.fround(v)
                : p.kind === "toggle" ? Boolean(v)
                : Math.fround(v / (p.choices.length - 1));
    this.emit(this.relayEvent(id), { eventType: "valueChanged", value });
  }

  sendProperties(id) {
    const p = parameters[id];
    const index = hostIndices[id];
    const properties = p.kind === "slider"
      ? { start: p.start, end: p.end, skew: p.skew, name: p.name, label: "", numSteps: Math.floor((p.end - p.start) / p.interval) + 1,
          interval: p.interval, parameterIndex: index }
      : p.kind === "toggle" ? { name: p.name, parameterIndex: index }
      : { name: p.name, parameterIndex: index, choices: p.choices };
    this.emit(this.relayEvent(id), { eventType: "propertiesChanged", ...properties });
  }

  // The parameter takes a new value; the host hears it and the page gets it back.
  change(id, value) {
    const p = parameters[id];
    const next = p.kind === "slider" ? fromNormalised(p, toNormalised(p, value))
               : p.kind === "toggle" ? Boolean(value)
               : Math.round(Math.min(1, Math.max(0, value)) * (p.choices.length - 1));
    if (p.kind === "slider" ? Math.abs(next - this.values[id]) < 1e-7 : next === this.values[id]) return false;
    this.values[id] = next;
    this.log.push({ id, type: "value", value: next });
    this.sendValue(id);
    return true;
  }

  receive(eventId, payload) {
    if (eventId === "__juce__controlParameterIndexChanged") {
      this.parameterIndices.push(payload);
      return;
    }
    const kind = ["slider", "toggle", "comboBox"].find((k) => eventId.startsWith("__juce__" + k));
    if (!kind) return;
    const id = eventId.slice(("__juce__" + kind).length);
    if (!(id in parameters) || parameters[id].kind !== kind) return;

    switch (payload && payload.eventType) {
      case "requestInitialUpdate":
        this.sendProperties(id);
        this.sendValue(id);
        break;
      case "sliderDragStarted":
        this.log.push({ id, type: "start" });
        break;
      case "sliderDragEnded":
        this.log.push({ id, type: "end" });
        break;
      case "valueChanged":
        if (kind === "slider") {
          this.change(id, payload.value);
        } else {
          // Switches and choices change as one whole gesture, and only when the value differs.
          const at = this.log.length;
          if (this.change(id, payload.value)) {
            this.log.splice(at, 0, { id, type: "start" });
            this.log.push({ id, type: "end" });
          }
        }
        break;
    }
  }

  // Host automation: the parameter moves without the page asking.
  set(id, value) {
    const p = parameters[id];
    this.values[id] = p.kind === "slider" ? fromNormalised(p, toNormalised(p, value)) : value;
    this.sendValue(id);
    return this.settled();
  }

  // Sends the page a raw relay event, as a broken or hostile native side might.
  raw(id, payload) {
    this.emit(this.relayEvent(id), payload);
    return this.settled();
  }

  // The host's view of one parameter's history: its gestures, each with the values set within it,
  // and any value set outside a gesture.
  gestures(id) {
    const result = { gestures: [], outside: [] };
    let open = null;
    for (const e of this.log.filter((x) => x.id === id)) {
      if (e.type === "start") { open = []; }
      else if (e.type === "end") { if (open) result.gestures.push(open); open = null; }
      else if (open) open.push(e.value);
      else result.outside.push(e.value);
    }
    if (open) result.unfinished = open;
    return result;
  }

  clear() { this.log.length = 0; }
}

// Opens the page with the fake native side. `answers` maps native function names to results,
// or to functions of the call's arguments that give the result (or a promise of it); a function
// without an answer is called but never answers, like a native side that hangs. With `clock`,
// every timer the page sets, from its first script on, runs on the clock the test moves
// (page.clock), which keeps time with the real one until the test stops it.
export async function openPage(context, url, { answers = {}, viewport = { width: 440, height: 760 }, native = true, clock = false } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  if (clock) await page.clock.install();

  const backend = { calls: [], invocations: [], events: [] };
  const host = new FakeHost();
  host.page = page;

  if (native) {
    const interop = readFileSync(pageFiles().get("juce/check_native_interop.js").source, "utf8");

    await page.exposeBinding("__velmoraNative", async ({ page: p }, text) => {
      const { eventId, payload } = JSON.parse(text);
      backend.events.push({ eventId, payload });
      host.receive(eventId, payload);
      if (eventId !== "__juce__invoke") return;
      backend.calls.push(payload.name);
      backend.invocations.push({ name: payload.name, params: payload.params, at: Date.now() });
      if (!Object.prototype.hasOwnProperty.call(answers, payload.name)) return;
      const answer = answers[payload.name];
      const result = typeof answer === "function" ? await answer(...payload.params) : answer;
      host.emit("__juce__complete", { promiseId: payload.resultId, result });
    });

    const initialisation = {
      __juce__platform: ["linux"],
      __juce__functions: Object.keys(answers),
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: idsOf("slider"),
      __juce__toggles: idsOf("toggle"),
      __juce__comboBoxes: idsOf("comboBox"),
    };

    // What the native side injects before the page's own scripts run.
    await page.addInitScript(`
      window.__JUCE__ = {
        postMessage: (text) => window.__velmoraNative(text),
        initialisationData: ${JSON.stringify(initialisation)},
      };
      ${interop}
    `);
  }

  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e));
  await page.goto(url);
  return { page, backend, host, pageErrors };
}

export function uiErrors(backend) {
  return backend.events.filter((e) => e.eventId === "velmoraUiError").map((e) => e.payload);
}

// Lets every message in flight either way between the page and the fake native side arrive.
export async function sync(page, host) {
  for (let i = 0; i < 3; ++i) {
    await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
    await host.settled();
  }
}

// Polls the condition until it holds; the limit is for a page that never gets there, and only
// a fault should reach it, however busy the machine.
export async function waitFor(condition, ms = 30000) {
  const start = Date.now();
  while (Date.now() - start < ms) {
    if (await condition()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return condition();
}

// Holds the page's clock still a moment from now. The clock runs on while the test reads it, so
// on a busy machine the moment may be past before the pause reaches the page: it is then taken
// again, further ahead.
export async function pauseClockSoon(page, ahead = 100) {
  for (;; ahead *= 2) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now()) + ahead);
    } catch (e) {
      if (!/to the past/.test(String(e)) || ahead > 60000) throw e;
    }
  }
}

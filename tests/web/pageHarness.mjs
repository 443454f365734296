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

export async function launch() {
  const userDataDir = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.VELMORA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

const relays = {
  __juce__sliders: ["velmora", "mix", "pulsation", "shimmer", "lowcuthz", "highcuthz"],
  __juce__toggles: ["bypass", "lowcuton", "highcuton"],
  __juce__comboBoxes: ["latence", "fondu", "depart"],
};

export const hostIndices = {
  velmora: 0, mix: 1, pulsation: 2, shimmer: 3, lowcuthz: 4, highcuthz: 5,
  lowcuton: 6, highcuton: 7, latence: 8, fondu: 9, depart: 10, bypass: 11,
};

// Opens the page with the fake native side. `answers` maps native function names to results.
export async function openPage(context, url, { answers = {}, viewport = { width: 440, height: 760 }, native = true } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);

  const backend = { calls: [], events: [] };

  if (native) {
    const interop = readFileSync(pageFiles().get("juce/check_native_interop.js").source, "utf8");

    await page.exposeBinding("__velmoraNative", async ({ page: p }, text) => {
      const { eventId, payload } = JSON.parse(text);
      backend.events.push({ eventId, payload });
      if (eventId !== "__juce__invoke") return;
      backend.calls.push(payload.name);
      if (!(payload.name in answers)) return; // never answers, like a native side that hangs
      const completion = JSON.stringify({ promiseId: payload.resultId, result: answers[payload.name] });
      await p.evaluate(([c]) => window.__JUCE__.backend.emitByBackend("__juce__complete", c), [completion]);
    });

    const initialisation = {
      __juce__platform: ["linux"],
      __juce__functions: Object.keys(answers),
      __juce__registeredGlobalEventIds: [],
      ...relays,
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
  return { page, backend, pageErrors };
}

export function uiErrors(backend) {
  return backend.events.filter((e) => e.eventId === "velmoraUiError").map((e) => e.payload);
}

export async function waitFor(condition, ms = 5000) {
  const start = Date.now();
  while (Date.now() - start < ms) {
    if (await condition()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return condition();
}

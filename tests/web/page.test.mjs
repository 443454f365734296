// The editor's page in Debian's chromium against a stand-in for the native side.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageFiles, serve, launch, openPage, uiErrors, waitFor, hostIndices } from "./pageHarness.mjs";

const hostile = '<img src=x onerror="window.__injected=1">Dusk';
const initAnswer = { presetName: hostile, version: "1.1.0", indices: hostIndices, standalone: false };

let server, browser, outside;

before(async () => {
  server = await serve(pageFiles());
  browser = await launch();

  // A second loopback origin standing for "somewhere else": the page must never reach it.
  outside = { requests: [] };
  outside.server = createServer((req, res) => {
    outside.requests.push(req.url);
    res.writeHead(200, { "Content-Type": "text/javascript", "Access-Control-Allow-Origin": "*" })
       .end("window.__outside = 1;");
  });
  await new Promise((r) => outside.server.listen(0, "127.0.0.1", r));
  outside.url = `http://127.0.0.1:${outside.server.address().port}/`;
});

after(async () => {
  await browser?.close();
  await server?.close();
  await new Promise((r) => outside.server.close(r));
});

test("the page starts by calling velmoraInit once and shows the answer as text", async () => {
  const { page, backend, pageErrors } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });

  assert.ok(await waitFor(() => page.evaluate(() => document.getElementById("sver").textContent === "Velmora 1.1.0")));
  // Then the MIDI state and the latency, without waiting for the first answer; init only once.
  assert.deepEqual(backend.calls.slice(0, 3), ["velmoraInit", "velmoraMidiState", "velmoraLatency"]);
  assert.equal(backend.calls.filter((name) => name === "velmoraInit").length, 1);

  const shown = await page.evaluate(() => ({
    name: document.getElementById("pname").textContent,
    images: document.querySelectorAll(".bar img").length,
    injected: window.__injected === 1,
    power: document.getElementById("pwr").getAttribute("data-parameter-index"),
  }));
  assert.equal(shown.name, hostile.toUpperCase());
  assert.equal(shown.images, 0);
  assert.equal(shown.injected, false);
  assert.equal(shown.power, String(hostIndices.bypass));

  assert.deepEqual(uiErrors(backend), []);
  assert.deepEqual(pageErrors, []);
  await page.close();
});

test("opened without the native side the page raises nothing and keeps its static texts", async () => {
  const { page, pageErrors } = await openPage(browser.context, server.url, { native: false });
  await page.waitForLoadState("load");
  await page.waitForTimeout(300);

  assert.deepEqual(pageErrors, []);
  assert.equal(await page.textContent("#pname"), "INIT");
  assert.equal(await page.textContent("#sver"), "Velmora");
  await page.close();
});

const scaling = [
  { viewport: { width: 440, height: 760 }, scale: 1 },
  { viewport: { width: 330, height: 570 }, scale: 0.75 },
  { viewport: { width: 880, height: 1520 }, scale: 2 },
  // Another ratio: the surface keeps its own and ink bands fill the sides.
  { viewport: { width: 600, height: 760 }, scale: 1 },
  { viewport: { width: 440, height: 1000 }, scale: 1 },
];

for (const { viewport, scale } of scaling) {
  test(`a ${viewport.width} x ${viewport.height} window shows the surface scaled by ${scale}, centred`, async () => {
    const { page } = await openPage(browser.context, server.url, { viewport, answers: { velmoraInit: initAnswer } });
    await page.waitForLoadState("load");

    const box = await page.evaluate(() => {
      const r = document.querySelector(".plugin").getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    const w = 440 * scale, h = 760 * scale;
    assert.ok(Math.abs(box.width - w) < 0.5, `width ${box.width}`);
    assert.ok(Math.abs(box.height - h) < 0.5, `height ${box.height}`);
    assert.ok(Math.abs(box.x - (viewport.width - w) / 2) < 0.5, `left ${box.x}`);
    assert.ok(Math.abs(box.y - (viewport.height - h) / 2) < 0.5, `top ${box.y}`);

    if (box.x >= 2 || box.y >= 2) {
      // The band outside the surface is ink.
      const png = await page.screenshot({ clip: { x: 0, y: 0, width: 1, height: 1 } });
      const ink = await page.evaluate(async (bytes) => {
        const blob = new Blob([new Uint8Array(bytes)], { type: "image/png" });
        const bitmap = await createImageBitmap(blob);
        const canvas = new OffscreenCanvas(1, 1);
        const g = canvas.getContext("2d");
        g.drawImage(bitmap, 0, 0);
        return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
      }, [...png]);
      assert.deepEqual(ink, [0x2b, 0x2a, 0x26]);
    }

    // The surface follows the window when it changes.
    await page.setViewportSize({ width: 330, height: 570 });
    assert.ok(await waitFor(() => page.evaluate(() =>
      Math.abs(document.querySelector(".plugin").getBoundingClientRect().width - 330) < 0.5)));
    await page.close();
  });
}

const errorCases = [
  { what: "a thrown error", code: "setTimeout(() => { throw new Error('boom'); })", message: "boom" },
  { what: "an error with an empty message", code: "setTimeout(() => { throw new TypeError(''); })", message: "TypeError" },
  { what: "a thrown string", code: "setTimeout(() => { throw 'plain'; })", message: "plain" },
  { what: "a thrown empty string", code: "setTimeout(() => { throw ''; })", message: "error" },
  { what: "a thrown null", code: "setTimeout(() => { throw null; })", message: "error" },
  { what: "a rejected error", code: "Promise.reject(new RangeError('why'))", message: "why" },
  { what: "a promise rejected with a string", code: "Promise.reject('just text')", message: "just text" },
  { what: "a promise rejected with nothing", code: "Promise.reject()", message: "promise" },
  { what: "a module that fails to evaluate",
    code: "const s = document.createElement('script'); s.type = 'module'; s.textContent = 'null.f();'; document.body.append(s);",
    message: "Cannot read properties of null (reading 'f')" },
];

for (const { what, code, message } of errorCases) {
  test(`the start-up guard reports ${what} as velmoraUiError "${message}"`, async () => {
    const { page, backend } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
    await page.waitForLoadState("load");
    await page.evaluate((c) => { new Function(c)(); }, code);

    assert.ok(await waitFor(() => uiErrors(backend).length > 0), "no velmoraUiError");
    await page.waitForTimeout(100);
    assert.deepEqual(uiErrors(backend), [{ message }]);
    await page.close();
  });
}

test("the content-security policy is exact and keeps everything from outside away", async () => {
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");

  const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', "content");
  assert.equal(policy, "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    + "img-src 'self' data:; font-src 'self'; connect-src 'none'; object-src 'none'");

  const result = await page.evaluate(async (elsewhere) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));

    const script = await new Promise((resolve) => {
      const s = document.createElement("script");
      s.src = elsewhere + "outside.js";
      s.onload = () => resolve("loaded");
      s.onerror = () => resolve("refused");
      document.head.append(s);
    });

    const fetchOf = (url) => fetch(url).then(() => "fetched", () => "refused");
    const ownFetch = await fetchOf("velmora.css");
    const outsideFetch = await fetchOf(elsewhere + "data.json");

    const image = await new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve("loaded");
      i.onerror = () => resolve("refused");
      i.src = elsewhere + "pixel.png";
    });

    // The reports of refused loads arrive as events of their own, later on a busy machine.
    const reported = () => ["script-src-elem", "connect-src"].every((d) => violations.includes(d));
    for (const start = Date.now(); !reported() && Date.now() - start < 30000;)
      await new Promise((r) => setTimeout(r, 20));
    return { script, ownFetch, outsideFetch, image, ran: window.__outside === 1, violations };
  }, outside.url);

  assert.equal(result.script, "refused");
  assert.equal(result.ran, false);
  assert.equal(result.ownFetch, "refused");
  assert.equal(result.outsideFetch, "refused");
  assert.equal(result.image, "refused");
  assert.ok(result.violations.includes("script-src-elem"), result.violations.join());
  assert.ok(result.violations.includes("connect-src"), result.violations.join());
  assert.deepEqual(outside.requests, []);
  await page.close();
});

test("the page's fonts come from the page itself and are used", async () => {
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");

  const faces = [
    { family: "Jost", weights: "100 900", file: "/fonts/jost.woff2", use: "400 22px Jost" },
    { family: "Inter", weights: "100 900", file: "/fonts/inter.woff2", use: "700 11px Inter" },
    { family: "JetBrains Mono", weights: "100 800", file: "/fonts/jetbrains-mono.woff2", use: "600 12px 'JetBrains Mono'" },
  ];
  const fonts = await page.evaluate(async (uses) => {
    await document.fonts.ready;
    const declared = [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ""), status: f.status, weight: f.weight }));
    return { declared, ready: uses.map((use) => document.fonts.check(use)) };
  }, faces.map((f) => f.use));

  faces.forEach(({ family, weights, file }, i) => {
    const face = fonts.declared.find((f) => f.family === family);
    assert.ok(face, `${family} declared`);
    assert.equal(face.status, "loaded", `${family} loaded`);
    assert.equal(face.weight, weights, family);
    assert.ok(fonts.ready[i], `${family} ready`);
    assert.ok(server.requests.includes(file), file);
  });
  await page.close();
});

test("the layout's main sizes", async () => {
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");

  const boxes = await page.evaluate(() => {
    const box = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return [Math.round(r.x * 10) / 10, Math.round(r.y * 10) / 10, Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
    };
    const style = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop).trim();
    return {
      plugin: box(".plugin"),
      bar: box(".bar"),
      logo: box("#logo"),
      save: box("#save"),
      presetHeight: box(".preset")[3],
      pwrRight: box("#pwr")[0] + box("#pwr")[2],
      titleTop: box(".title")[1],
      titleHeight: box(".title")[3],
      titleFont: style(".title", "font-size"),
      heroTop: box("#hero")[1],
      filtersWidth: box("#filters")[2],
      footerBottom: box("footer")[1] + box("footer")[3],
      plateColour: style(".plugin", "background-color"),
      bodyColour: style("body", "background-color"),
      layers: ["tex", "plate", "bar", "upd", "scrim", "service", "ppanel", "dialog", "menu"]
        .map((c) => Number(style("." + c, "z-index"))),
    };
  });

  assert.deepEqual(boxes.plugin, [0, 0, 440, 760]);
  assert.deepEqual(boxes.bar, [0, 0, 440, 58]);
  assert.deepEqual(boxes.logo, [16, 14, 30, 30]);
  assert.deepEqual(boxes.save, [16 + 30 + 4 + 10, 13, 32, 32]);
  assert.equal(boxes.presetHeight, 34);
  assert.equal(boxes.pwrRight, 440 - 16);
  assert.equal(boxes.titleTop, 58 + 22);
  assert.equal(boxes.titleHeight, 29);
  assert.equal(boxes.titleFont, "22px");
  assert.equal(boxes.heroTop, 58 + 22 + 29 + 52);
  assert.equal(boxes.filtersWidth, 340);
  assert.equal(boxes.footerBottom, 760);
  assert.equal(boxes.plateColour, "rgb(241, 239, 208)");
  assert.equal(boxes.bodyColour, "rgb(43, 42, 38)");
  assert.deepEqual(boxes.layers, [1, 2, 3, 4, 5, 6, 7, 7, 8]);
  await page.close();
});

// The places of the rack's blocks and texts, in page pixels, once the page's faces are loaded.
async function rackGeometry(page) {
  await page.evaluate(() => document.fonts.ready);
  return page.evaluate(() => {
    const box = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: r.height };
    };
    const mix = (part) => box(`.knob[data-param="mix"] ${part}`);
    return {
      heroValue: box(".knob.hero .knob-val"), row: box("#row"), dial: mix(".dial"), name: mix(".knob-name"),
      value: mix(".knob-val"), frame: box(".filters .frame"), vline: box(".filters .vline"),
      footer: box("footer"), footerText: box("footer span"),
    };
  });
}

function assertRackLayout(g) {
  const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 0.01, `${what}: ${actual}, expected ${expected}`);

  // Each text is as high as its own line; every other length is the layout's own.
  const heroBottom = 58 + 22 + 29 + 52 + 272 - 26 + g.heroValue.height;
  near(g.heroValue.bottom, heroBottom, "the big knob's value");
  near(g.dial.top, heroBottom + 34, "the small dials");
  near(g.name.top, g.dial.top + 96 - 6, "the small knobs' names");
  near(g.value.top, g.name.bottom, "the small knobs' values");
  near(g.row.bottom, g.value.bottom, "the row");
  near(g.frame.top, g.row.bottom + 34, "the filter frame");
  near(g.frame.bottom, g.frame.top + 104, "the filter frame's height");
  near(g.vline.top, g.frame.bottom, "the value line under the frame");
  near(g.footer.bottom, 760, "the footer");
  near(g.footerText.bottom, 760 - 12, "the footer's text");
  assert.ok(g.vline.bottom < g.footerText.top, `the value line ends at ${g.vline.bottom}, the footer's text starts at ${g.footerText.top}`);
}

test("the rack stacks its blocks as the layout gives them, the value line apart from the footer", async () => {
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");
  assertRackLayout(await rackGeometry(page));
  await page.close();
});

/*  A browser whose desktop has another default monospace font: the desktop's own font
    configuration, with `family` put first for the generic "monospace". Chromium on Linux asks
    fontconfig for the generic families, as a desktop's browser or web view does. */
async function launchWithMonospace(family) {
  const folder = mkdtempSync(join(tmpdir(), "velmora-fontconfig-"));
  const file = join(folder, "fonts.conf");
  writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">${process.env.FONTCONFIG_FILE || "/etc/fonts/fonts.conf"}</include>
  <match target="pattern">
    <test name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>${family}</string></edit>
  </match>
</fontconfig>
`);
  const launched = await launch({ env: { ...process.env, FONTCONFIG_FILE: file } });
  return { ...launched, close: async () => { await launched.close(); rmSync(folder, { recursive: true, force: true }); } };
}

// The faces that drew an element's text, as the browser reports them: family and whether it came
// from the page.
async function facesOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    await cdp.send("CSS.enable");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    return fonts.map((f) => `${f.familyName}${f.isCustomFont ? " (page)" : ""}`);
  } finally {
    await cdp.detach();
  }
}

test("the rack keeps its places and the values their face whatever the desktop's monospace font", async () => {
  const places = [];
  for (const family of ["DejaVu Sans Mono", "Noto Sans Mono"]) {
    const desktop = await launchWithMonospace(family);
    try {
      const { page } = await openPage(desktop.context, server.url, { answers: { velmoraInit: initAnswer } });
      await page.waitForLoadState("load");
      assert.ok(await waitFor(() => page.evaluate(() =>
        document.querySelector('.knob[data-param="mix"] .knob-val').textContent === "100 %"
        && document.querySelector(".filters .vlo").textContent === "low cut off"), 30000), "the values were never shown");

      const g = await rackGeometry(page);
      assertRackLayout(g);

      // The desktop's monospace font is the one asked for: otherwise this case would show nothing.
      await page.evaluate(() => {
        const plain = document.createElement("div");
        plain.id = "plain-monospace";
        plain.style.cssText = "position: absolute; font-family: monospace";
        plain.textContent = "100 %";
        document.body.append(plain);
      });
      assert.deepEqual(await facesOf(page, "#plain-monospace"), [family],
                       `the desktop's monospace font (${family} is installed by scripts/setup)`);

      for (const text of [".knob.hero .knob-val", '.knob[data-param="mix"] .knob-val', ".filters .vlo", ".filters .vhi", "footer span"])
        assert.deepEqual(await facesOf(page, text), ["JetBrains Mono (page)"], `${text} under ${family}`);

      places.push({ family, g });
    } finally {
      await desktop.close();
    }
  }

  // And the same places as on this machine's own desktop.
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");
  const own = await rackGeometry(page);
  await page.close();
  for (const { family, g } of places)
    assert.deepEqual(g, own, `the rack under ${family}`);
});

test("a screenshot of the page at its own size", async () => {
  const { page } = await openPage(browser.context, server.url, { answers: { velmoraInit: initAnswer } });
  await page.waitForLoadState("load");
  await page.evaluate(() => document.fonts.ready);

  const folder = process.env.VELMORA_ARTEFACTS || ".";
  mkdirSync(folder, { recursive: true });
  const png = await page.screenshot({ path: join(folder, "page-440x760.png") });
  assert.ok(png.length > 10000);
  await page.close();
});

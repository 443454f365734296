// The preset list's benchmark in Debian's chromium: the editor's page against the page tests'
// stand-in for the native side, holding 200, 2,000 and 20,000 user presets. For each count it
// prints the longest stop of the page (the longest gap between two animation frames, in ms) while
// the list opens, switches to its user tab, and is rebuilt after a save and after a delete; the
// measuring script (preset-list.js) is the one the real web view runs too.
//
// Usage: node bench/page/preset-list.mjs [runs per count]   (VELMORA_WEB_MANIFEST names the page's files)
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { pageFiles, serve, launch, openPage, waitFor } from "../../tests/web/pageHarness.mjs";
import { FakeNative } from "../../tests/web/fakeNative.mjs";

const COUNTS = (process.env.VELMORA_BENCH_COUNTS || "200,2000,20000").split(",").map(Number);
const OPERATIONS = ["open", "tab", "save", "delete"];
const runs = Number(process.argv[2] ?? 3);
const script = readFileSync(fileURLToPath(new URL("./preset-list.js", import.meta.url)), "utf8");

// User presets as a user would have them: numbered names, each with the page's eight values.
export function userPresets(count) {
  const presets = {};
  for (let i = 0; i < count; ++i)
    presets[`Preset ${String(i + 1).padStart(5, "0")}`] = {
      velmora: (i % 1000) / 1000, pulsation: 0.25, shimmer: 0, mix: 1, lowcuthz: 130, lowcuton: i % 2, highcuthz: 6500, highcuton: 0,
    };
  return presets;
}

const server = await serve(pageFiles());
const browser = await launch();
const rows = [];

try {
  for (const count of COUNTS) {
    const results = [];
    for (let run = 0; run < runs; ++run) {
      const native = new FakeNative({ user: userPresets(count) });
      const { page, host } = await openPage(browser.context, server.url, { answers: native.answers() });
      native.host = host;
      await page.addScriptTag({ content: script });
      if (!(await waitFor(() => page.evaluate(() => window.__presetListBench !== undefined), 300000)))
        throw new Error(`no result with ${count} presets, stage ${await page.evaluate(() => window.__presetListStage)}`);
      const result = await page.evaluate(() => window.__presetListBench);
      if (result.error) throw new Error(result.error);
      results.push(result);
      await page.close();
    }
    const row = { count, idle: Math.max(...results.map((r) => r.idle)) };
    for (const op of OPERATIONS) row[op] = results.map((r) => r[op]);
    rows.push(row);
    console.log(`${String(count).padStart(6)} presets: idle frame gap ${row.idle} ms; longest stop in ms, per run: `
                + OPERATIONS.map((op) => `${op} ${row[op].join("/")}`).join(", ")
                + (results.some((r) => r.longestTasks) ? "; longest task of the page's thread: "
                   + OPERATIONS.map((op) => `${op} ${results.map((r) => r.longestTasks?.[op] ?? 0).join("/")}`).join(", ") : ""));
  }
} finally {
  await browser.close();
  await server.close();
}

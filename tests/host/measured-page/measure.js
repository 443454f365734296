// Test page script, added to the editor's own page: once the page has drawn its values with its
// fonts, it measures the rack and the face that draws the values, and reports them through the
// page's error event, whose text the native side writes to stderr.
const nextFrame = () => new Promise ((resolve) => requestAnimationFrame (resolve));

const box = (selector) => {
  const r = document.querySelector (selector).getBoundingClientRect();
  return { left: r.left, top: r.top, bottom: r.bottom, height: r.height };
};

async function measure() {
  if (document.readyState !== "complete")
    await new Promise ((resolve) => window.addEventListener ("load", resolve, { once: true }));

  // The values show once the relays have answered; until then the knobs show a dash.
  const mix = document.querySelector ('.knob[data-param="mix"] .knob-val');
  while (mix.textContent === "\u2014")
    await nextFrame();

  await document.fonts.ready;
  await nextFrame();
  await nextFrame();

  // A face's own ascent tells faces apart where their line heights are set by the page.
  const style = getComputedStyle (mix);
  const ascent = (family) => {
    const context = document.createElement ("canvas").getContext ("2d");
    context.font = `${style.fontWeight} ${style.fontSize} ${family}`;
    return context.measureText (mix.textContent).fontBoundingBoxAscent;
  };

  return {
    faces: Object.fromEntries ([...document.fonts].map ((f) => [f.family.replace (/"/g, ""), f.status])),
    ascents: { values: ascent (style.fontFamily), shipped: ascent ('"JetBrains Mono"'), desktop: ascent ("monospace") },
    heroValue: box (".knob.hero .knob-val"),
    dial: box ('.knob[data-param="mix"] .dial'),
    name: box ('.knob[data-param="mix"] .knob-name'),
    value: box ('.knob[data-param="mix"] .knob-val'),
    frame: box (".filters .frame"),
    vline: box (".filters .vline"),
    footerText: box ("footer span"),
  };
}

measure().then ((m) => window.__JUCE__.backend.emitEvent ("velmoraUiError", { message: "measured " + JSON.stringify (m) }));

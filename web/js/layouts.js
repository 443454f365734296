// Arrangements of the plate for views wider than the 440 x 760 column. Only a mobile container
// asks for them; the plug-in's window keeps its own ratio and always shows the column.
export const LAYOUT_NAMES = ["column", "double", "triple", "band", "panorama"];

// Surface size of each arrangement, in CSS pixels.
const LAYOUT_SIZES = {
  column: [440, 760],
  double: [660, 760],
  triple: [880, 760],
  band: [1040, 560],
  panorama: [1320, 440],
};

export function isWide (W, H) {
  return H * 440 < W * 760;
}

// The arrangement whose ratio lies nearest the view's, with its surface size.
export function layoutFor (W, H) {
  let name = "column";

  if (W > 0 && H > 0 && isWide (W, H)) {
    const ratio = Math.log (W / H);
    let distance = Infinity;
    for (const n of LAYOUT_NAMES.slice (1)) {
      const [w, h] = LAYOUT_SIZES[n];
      const e = Math.abs (Math.log (w / h) - ratio);
      if (e < distance) { distance = e; name = n; }
    }
  }

  const [width, height] = LAYOUT_SIZES[name];
  return { name, width, height };
}

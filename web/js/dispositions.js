// Arrangements of the plate for views wider than the 440 x 760 column. Only a mobile container
// asks for them; the plug-in's window keeps its own ratio and always shows the column.
export const NOMS = ["colonne", "double", "triple", "bande", "panorama"];

// Surface size of each arrangement, in CSS pixels.
const TAILLES = {
  colonne: [440, 760],
  double: [660, 760],
  triple: [880, 760],
  bande: [1040, 560],
  panorama: [1320, 440],
};

export function estLarge (W, H) {
  return H * 440 < W * 760;
}

// The arrangement whose ratio lies nearest the view's, with its surface size.
export function disposition (W, H) {
  let nom = "colonne";

  if (W > 0 && H > 0 && estLarge (W, H)) {
    const ratio = Math.log (W / H);
    let ecart = Infinity;
    for (const n of NOMS.slice (1)) {
      const [l, h] = TAILLES[n];
      const e = Math.abs (Math.log (l / h) - ratio);
      if (e < ecart) { ecart = e; nom = n; }
    }
  }

  const [largeur, hauteur] = TAILLES[nom];
  return { nom, largeur, hauteur };
}

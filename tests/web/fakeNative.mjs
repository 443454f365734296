// A stand-in for the plug-in's native functions behind the page: the factory presets, a user
// presets file, the preset name, MIDI learn, the latency and About queries and the update
// checker, each answering as the plug-in does. It moves the fake host's parameters when a preset
// is applied, so the page hears the change back through its relays.
import { hostIndices } from "./pageHarness.mjs";

const preset = (velmora, pulsation, shimmer, mix) =>
  ({ velmora, pulsation, shimmer, mix, lowcuthz: 130, lowcuton: 1, highcuthz: 6500, highcuton: 0 });

export const factoryPresets = {
  Init: preset(0.7, 0.5, 0, 1),
  Pad: preset(1, 0, 0, 1),
  Wings: preset(1, 0, 0, 0.4),
  Halo: preset(0.75, 0.2, 0.5, 0.35),
  Breathing: preset(0.9, 1, 0, 1),
  Octave: preset(0.75, 0, 0.7, 1),
  Distant: preset(1, 0.8, 0.5, 0.2),
  Trace: preset(0.25, 0, 0, 0.5),
};

// The eight parameters a preset sets, in the order the plug-in applies them, with their defaults.
const presetDefaults = { velmora: 0.5, mix: 1, pulsation: 0, shimmer: 0, lowcuthz: 130, lowcuton: 0, highcuthz: 6500, highcuton: 0 };
export const learnableIds = Object.keys(presetDefaults);

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const copy = (v) => JSON.parse(JSON.stringify(v));

// A number as the presets file keeps it: the store writes at most 15 decimal places, in scientific
// notation outside 1e-5..1e6 and integers as they are. (An exact tie, which the C library rounds to
// the even digit, is not modelled: no test value lands on one.)
const keptNumber = (v) => (Math.abs(v) >= 1e6 || Math.abs(v) <= 1e-5 ? Number(v.toExponential(15))
                           : Number.isInteger(v) ? v : Number(v.toFixed(15)));
const kept = (values) => JSON.parse(JSON.stringify(values), (k, v) => (typeof v === "number" ? keptNumber(v) : v));

// How the presets store cleans a name: control characters out, white space trimmed, 40 code points.
export function storedName(name, limit = 40) {
  const kept = [...String(name)].filter((c) => c.codePointAt(0) >= 32 && c.codePointAt(0) !== 127).join("");
  return [...kept.trim()].slice(0, limit).join("");
}

export class FakeNative {
  // `fileLimit` is the most bytes the presets file may take: a save that would pass it is refused,
  // as a store near its cap refuses it, and the answer shows the file as it stayed.
  constructor({ presetName = "Init", user = {}, nameLimit = 40, fileLimit = Infinity } = {}) {
    this.presetName = presetName;
    this.user = copy(user);
    this.nameLimit = nameLimit;
    this.fileLimit = fileLimit;
    this.host = null;
    this.learning = -1;
    this.midiMap = Object.fromEntries(learnableIds.map((id) => [id, -1]));
    this.devices = false;
    this.latency = { normal: 14336, short: 8192, current: 14336, sampleRate: 48000 };
    this.about = { version: "1.1.0", format: "VST3", host: "Bitwig Studio", os: "Linux", sampleRate: 48000, blockSize: 512, latency: 14336 };
    this.update = { enabled: true, checking: false, done: false, ok: false, available: false, latest: "", date: "",
                    notes: "", error: "", checkedAt: "", dismissed: "", switchSaved: true };
    // Whether the settings file takes the update switch; while it does not, the native side keeps
    // the switch and says it is not saved yet.
    this.settingsWritable = true;
    this.altGr = () => "";
    this.swallowed = {};
  }

  // The next `count` calls of a native function get no answer at all, as if it were lost.
  swallow(name, count = 1) {
    this.swallowed[name] = (this.swallowed[name] ?? 0) + count;
  }

  // A controller message arrives while a learn waits: the armed parameter takes it.
  completeLearn(cc) {
    if (this.learning < 0) return;
    this.midiMap[learnableIds[this.learning]] = cc;
    this.learning = -1;
  }

  midiState() {
    return { learning: this.learning >= 0 ? learnableIds[this.learning] : "", map: { ...this.midiMap }, devices: this.devices };
  }

  updateState() { return { ...this.update }; }

  // The size of the presets file that holds `presets`.
  fileSize(presets = this.user) { return new TextEncoder().encode(JSON.stringify(presets)).length; }

  answers() {
    const answers = this.functions();
    return Object.fromEntries(Object.entries(answers).map(([name, answer]) => [name, (...args) => {
      if (!(this.swallowed[name] > 0)) return answer(...args);
      this.swallowed[name] -= 1;
      return new Promise(() => {});
    }]));
  }

  functions() {
    return {
      velmoraInit: () => ({ presetName: this.presetName, version: "1.1.0", factory: factoryPresets, indices: hostIndices,
                            user: copy(this.user), standalone: false }),
      velmoraSetPresetName: (name) => {
        const clean = storedName(name ?? "", this.nameLimit);
        if (clean !== "") this.presetName = clean;
        return null;
      },
      velmoraSaveUserPreset: (name, values) => {
        const clean = storedName(name ?? "", this.nameLimit);
        if (clean !== "" && isObject(values)) {
          const next = copy(this.user);
          next[clean] = kept(values);
          if (this.fileSize(next) <= this.fileLimit) this.user = next;
        }
        return copy(this.user);
      },
      velmoraDeleteUserPreset: (name) => {
        if (name !== undefined && Object.hasOwn(this.user, String(name))) delete this.user[String(name)];
        return copy(this.user);
      },
      velmoraApplyPreset: (values) => {
        if (!isObject(values)) return null;
        for (const [id, def] of Object.entries(presetDefaults)) {
          const v = Object.hasOwn(values, id) && Number.isFinite(Number(values[id])) ? Number(values[id]) : def;
          this.host?.change(id, v);
        }
        return null;
      },
      velmoraMidiLearn: (id) => { this.learning = learnableIds.indexOf(String(id ?? "")); return null; },
      velmoraMidiForget: (id) => {
        const slot = learnableIds.indexOf(String(id ?? ""));
        if (slot >= 0) {
          this.midiMap[id] = -1;
          if (this.learning === slot) this.learning = -1;
        }
        return null;
      },
      velmoraMidiState: () => this.midiState(),
      velmoraMidiDevices: (on) => { if (on !== undefined) this.devices = Boolean(on); return null; },
      velmoraLatency: () => ({ ...this.latency }),
      velmoraAbout: () => ({ ...this.about }),
      velmoraOpen: (name) => name === "site" || (name === "update" && this.update.ok),
      velmoraAltGr: (scan, shift) => this.altGr(scan, shift),
      velmoraUpdateState: () => this.updateState(),
      velmoraUpdateEnable: (on) => {
        if (on !== undefined) {
          this.update.enabled = Boolean(on);
          this.update.switchSaved = this.settingsWritable;
        }
        return this.updateState();
      },
      velmoraUpdateCheck: () => { this.update.checking = true; return this.updateState(); },
      velmoraUpdateDismiss: (version) => { this.update.dismissed = String(version ?? ""); return this.updateState(); },
    };
  }
}

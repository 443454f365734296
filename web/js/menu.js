// The right-click menu of the controls, for MIDI learn. The controls call menuMidi with the
// parameter id, the element, the pointer's position on screen and, for an element that stands
// for two parameters, the [id, label] pairs to offer.
import "./base.js";

export function menuMidi (id, el, x, y, cibles) {
  // The learn menu is not part of the page yet: a right-click only ends what the control was doing.
}

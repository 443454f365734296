#pragma once

#include <array>

namespace lab
{

/** The breakpoints of the macro: column 0 is the amount at which a row applies, columns 1..9
    the settings it gives: hpss "mix", tonal "k", "top", "mix", decoh "t", "rise", "hop",
    "mix", decoh2 "mix". */
extern const std::array<std::array<float, 10>, 7> macroTable;

/** The clamped amount followed by the nine settings interpolated between the two rows that
    enclose it. */
std::array<float, 10> interpolateMacroTable (float amount) noexcept;

} // namespace lab

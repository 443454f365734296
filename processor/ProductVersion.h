#pragma once

namespace velmora
{

/** The product's version, as the saved state, the About information and the support mail
    name it. */
inline constexpr const char* productVersion = "1.1.0";

} // namespace velmora

// Stand-in until the user presets store's implementation lands: no presets are on file.
#include "UserPresetsStore.h"

namespace velmora
{

juce::var readUserPresets() { return new juce::DynamicObject(); }

} // namespace velmora

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora
{

/** Reads a saved state blob into XML ready to install into `parameters`: null when the blob
    is not one of ours (too short, wrong magic, bad length, not XML, another root). The root
    tag and the PARAM tags, accepted in any letter case, are written back in the case that the
    state tree uses; the save-only root attributes are removed; a non-finite PARAM value becomes
    the parameter's default, or is removed when the id names no parameter. */
std::unique_ptr<juce::XmlElement> readStateBlob (const void* data, int sizeInBytes,
                                                 juce::AudioProcessorValueTreeState& parameters);

} // namespace velmora

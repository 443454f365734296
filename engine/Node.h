#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <string>
#include <vector>

namespace lab
{

/** One row of a node's public parameter table. */
struct ParamDesc
{
    std::string name;
    float min = 0.0f;
    float max = 0.0f;
    float def = 0.0f;
    std::string unit;
    std::string description;
};

/** A signal-processing stage that the chain runs as one unit.

    prepare() applies the stored structural settings, allocates every buffer and leaves the
    node as reset() would; reset(), process() and setParam() never allocate. process() works
    in place on the first min(prepared, block) channels and leaves further channels alone.
    Settings are addressed by short ASCII names compared exactly; an unknown name is ignored.
*/
class Node
{
public:
    /** Anything with a virtual destructor can be handed to adopt(). */
    struct Adoptable
    {
        virtual ~Adoptable() = default;
    };

    virtual ~Node() = default;

    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void reset() = 0;
    virtual void process (const juce::dsp::AudioBlock<float>& block) = 0;
    virtual int getLatencySamples() const { return 0; }
    virtual void setParam (const std::string& name, float value) { juce::ignoreUnused (name, value); }
    virtual const char* id() const = 0;
    virtual const char* help() const { return ""; }
    virtual std::vector<ParamDesc> params() const { return {}; }

    /** Takes sole ownership of the object and discards it. */
    virtual void adopt (std::unique_ptr<Adoptable> object) { object.reset(); }
};

} // namespace lab

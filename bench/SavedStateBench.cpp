// What a host's state restore costs through the processor (VelmoraProcessor::setStateInformation):
// a plain state of 20 MB (its preset name), the same state with character references in the
// name, and 20 states in a row, each bringing its own attribute names, each set sorting before
// the one before, into one instance and into 20 instances (as a project of 20 instances loads).
// Every state is checked to have been taken: a refused one would measure nothing but the screen.
#include <VelmoraProcessor.h>

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    const juce::ScopedJuceInitialiser_GUI& juceRunning()
    {
        static const juce::ScopedJuceInitialiser_GUI juce;
        return juce;
    }

    juce::MemoryBlock frame (const std::string& xml)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) xml.size());
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VELMORA presetName=\"";
    const std::string params = "<PARAM id=\"mix\" value=\"0.25\"/><PARAM id=\"velmora\" value=\"0.5\"/>";

    constexpr size_t nameBytes = 20000000;

    // A preset name of nameBytes bytes whose last `references` characters are written as "&amp;",
    // the place where each costs the parser most (a copy of all the name read before it).
    juce::MemoryBlock largeState (size_t references)
    {
        std::string xml = head;
        xml.append (nameBytes - references * 5, 'n');

        for (size_t i = 0; i < references; ++i)
            xml.append ("&amp;");

        xml.append ("\">").append (params).append ("</VELMORA>");
        return frame (xml);
    }

    bool restoreTaken (velmora::VelmoraProcessor& processor, const juce::MemoryBlock& state, benchmark::State& bench)
    {
        bench.PauseTiming();
        processor.setPresetName ("-");
        bench.ResumeTiming();
        processor.setStateInformation (state.getData(), (int) state.getSize());
        bench.PauseTiming();
        const bool taken = processor.getPresetName() != "-";
        bench.ResumeTiming();
        return taken;
    }

    void restoreLarge (benchmark::State& bench)
    {
        juceRunning();
        const auto state = largeState ((size_t) bench.range (0));
        velmora::VelmoraProcessor processor;

        for (auto _ : bench)
            if (! restoreTaken (processor, state, bench))
            {
                bench.SkipWithError ("the state was refused");
                break;
            }

        bench.SetBytesProcessed ((int64_t) bench.iterations() * (int64_t) state.getSize());
    }

    // No reference; 207 references; the most the screen admits at the end of a 20 MB value: 32
    // (the old bound admitted 214).
    BENCHMARK (restoreLarge)->ArgName ("references")->Arg (0)->Arg (32)->Arg (33)->Arg (207)->Arg (214)
        ->Unit (benchmark::kMillisecond)->UseRealTime();

    // A name of `characters` characters all written as references ("&<>\"'" repeated, as the
    // writer escapes it), or a plain name of the same number of bytes.
    void restoreEscapedName (benchmark::State& bench)
    {
        juceRunning();
        const bool escaped = bench.range (0) != 0;
        const auto characters = (size_t) bench.range (1);
        std::string name;

        for (size_t i = 0; i < characters / 5; ++i)
            name.append ("&amp;&lt;&gt;&quot;&apos;");

        if (! escaped)
            name.assign (name.size(), 'n');

        const auto state = frame (head + name + "\">" + params + "</VELMORA>");
        velmora::VelmoraProcessor processor;

        for (auto _ : bench)
            if (! restoreTaken (processor, state, bench))
            {
                bench.SkipWithError ("the state was refused");
                break;
            }
    }

    BENCHMARK (restoreEscapedName)->ArgNames ({ "escaped", "characters" })
        ->ArgsProduct ({ { 0, 1 }, { 40, 200, 500, 1'000, 10'000 } })->Unit (benchmark::kMicrosecond)->UseRealTime();

    // State `index` of a series: the preset name and `names` distinct attribute names spread over
    // 243 PARAM elements of up to 64 attributes each (every element repeats the set when it has
    // fewer than 64), each name starting with a letter that comes before the previous state's.
    // 16320 names was admitted before states were bounded to 64 names in all; 59 is the most now:
    // the instance's save of such a state adds the versions and each parameter's PARAM, with its
    // id and value, which makes 64 names and 256 elements.
    juce::MemoryBlock stateWithNames (int index, int names)
    {
        std::string xml = head + "s" + std::to_string (index) + "\">";
        const auto prefix = std::string (1, (char) ('z' - index));
        int next = 0;

        for (int element = 0; element < 243; ++element)
        {
            xml.append ("<PARAM");

            for (int a = 0; a < 64 && a < names; ++a, ++next)
                xml.append (" ").append (prefix).append (std::to_string (100000 + next % names)).append ("=\"0\"");

            xml.append ("/>");
        }

        xml.append ("</VELMORA>");
        return frame (xml);
    }

    // The restore of the last of 20 such states, after the 19 before it, into one instance or
    // into one instance each. The pool of identifiers starts empty of unused names each time.
    void restoreInSeries (benchmark::State& bench)
    {
        juceRunning();
        const auto instances = (int) bench.range (0);
        const auto position = (int) bench.range (1);
        const auto names = (int) bench.range (2);
        std::vector<juce::MemoryBlock> states;

        for (int i = 0; i < position; ++i)
            states.push_back (stateWithNames (i, names));

        for (auto _ : bench)
        {
            bench.PauseTiming();
            std::vector<std::unique_ptr<velmora::VelmoraProcessor>> processors;
            juce::StringPool::getGlobalPool().garbageCollect();

            for (int i = 0; i < instances; ++i)
                processors.push_back (std::make_unique<velmora::VelmoraProcessor>());

            for (int i = 0; i + 1 < position; ++i)
                processors[(size_t) (i % instances)]->setStateInformation (states[(size_t) i].getData(),
                                                                             (int) states[(size_t) i].getSize());
            bench.ResumeTiming();

            if (! restoreTaken (*processors[(size_t) ((position - 1) % instances)], states.back(), bench))
            {
                bench.SkipWithError ("the state was refused");
                break;
            }

            bench.PauseTiming();
            processors.clear();
            bench.ResumeTiming();
        }
    }

    BENCHMARK (restoreInSeries)->ArgNames ({ "instances", "nth", "names" })
        ->Args ({ 1, 1, 16320 })->Args ({ 1, 20, 16320 })->Args ({ 20, 1, 16320 })->Args ({ 20, 20, 16320 })
        ->Args ({ 1, 1, 59 })->Args ({ 1, 20, 59 })->Args ({ 20, 1, 59 })->Args ({ 20, 20, 59 })
        ->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
}

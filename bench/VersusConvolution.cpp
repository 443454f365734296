// The chain's cost beside the user's alternative for a long smear: juce::dsp::Convolution
// (non-uniform, head 2048) running one 5.6-second noise response. Both take the same noise in
// the same host blocks, alternately, so that whatever else the machine is doing weighs on both
// alike; each is timed with the thread's own CPU clock. Also prints the resident memory of one
// prepared chain.
//
//     velmora_versus_convolution [seconds of audio per pass, default 20] [passes, default 3]
//                                [--kernels=NAME: run the chain on that set of vector kernels]

#include <Chain.h>
#include <VectorKernels.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
    constexpr int blockSize = 512;
    constexpr double responseSeconds = 5.6;
    constexpr double warmUpSeconds = 7.0;    // past the response length: every product runs

    // Reads the calling thread's CPU clock, so time the thread spends descheduled or waiting is
    // not counted against either contender.
    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
    }

    // The second field of /proc/self/statm is the resident page count, multiplied here by the page
    // size; if the file cannot be read, both counts stay 0 and the result is 0.
    long residentBytes()
    {
        long pages = 0, resident = 0;
        std::ifstream ("/proc/self/statm") >> pages >> resident;
        return resident * sysconf (_SC_PAGESIZE);
    }

    // Uniform noise in [-0.5, 0.5), identical for a given seed; distinct seeds keep the warm-up,
    // measured input, response and memory test from sharing a signal.
    juce::AudioBuffer<float> noise (int channels, int samples, int seed)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        juce::Random random (seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        return buffer;
    }

    // The "Init" preset with the shimmer half open.
    void prepareChain (lab::Chain& chain, double rate, int channels)
    {
        chain.shimmerTarget = 0.5f;
        chain.prepare (rate, blockSize, channels, lab::ChainConfig {});
    }

    struct Contenders
    {
        // NonUniform with a head of 2048 gives the convolution a 2048-sample first partition,
        // followed by longer partitions for the rest of the response.
        Contenders (double rate, int channels)
            : convolution (juce::dsp::Convolution::NonUniform { 2048 })
        {
            prepareChain (chain, rate, channels);

            // At 48 kHz the response is 5.6 × 48000 = 268800 samples per channel; at 96 kHz it is
            // 537600.
            const int length = static_cast<int> (responseSeconds * rate);
            convolution.loadImpulseResponse (noise (channels, length, 99), rate,
                                             channels > 1 ? juce::dsp::Convolution::Stereo::yes : juce::dsp::Convolution::Stereo::no,
                                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
            // Preparing after the load makes that response the one the first block uses.
            convolution.prepare ({ rate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });
        }

        lab::Chain chain;
        juce::dsp::Convolution convolution;
        double chainSeconds = 0.0, convolutionSeconds = 0.0;

        void run (const juce::AudioBuffer<float>& input)
        {
            const int channels = input.getNumChannels();
            juce::AudioBuffer<float> forChain (channels, blockSize), forConvolution (channels, blockSize);

            // Only whole blocks are processed, and any tail shorter than blockSize is dropped; 20
            // s at 48 kHz is 960000 samples, exactly 1875 blocks.
            for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
            {
                // Each contender gets its own copy because both process in place.
                for (int c = 0; c < channels; ++c)
                {
                    forChain.copyFrom (c, 0, input, c, start, blockSize);
                    forConvolution.copyFrom (c, 0, input, c, start, blockSize);
                }

                // t1 both ends the chain's interval and starts the convolution's, so the two
                // intervals share one clock reading.
                const double t0 = threadCpuSeconds();
                chain.process (forChain);
                const double t1 = threadCpuSeconds();
                juce::dsp::AudioBlock<float> block (forConvolution);
                convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
                const double t2 = threadCpuSeconds();

                chainSeconds += t1 - t0;
                convolutionSeconds += t2 - t1;
            }
        }
    };

    void compare (double rate, int channels, double seconds, int passes)
    {
        Contenders contenders (rate, channels);
        // The seconds accumulated during the warm-up are cleared at the start of each pass, so
        // they never enter the figures.
        contenders.run (noise (channels, static_cast<int> (warmUpSeconds * rate), 1));

        const auto input = noise (channels, static_cast<int> (seconds * rate), 2);
        std::vector<double> chainCost, convolutionCost, ratios;

        for (int p = 0; p < passes; ++p)
        {
            contenders.chainSeconds = contenders.convolutionSeconds = 0.0;
            contenders.run (input);
            // CPU seconds over audio seconds is a load figure: 0.02 means 2% of one core in real
            // time.
            chainCost.push_back (contenders.chainSeconds / seconds);
            convolutionCost.push_back (contenders.convolutionSeconds / seconds);
            // The ratio is taken per pass, so the median ratio need not equal the ratio of the two
            // medians.
            ratios.push_back (contenders.chainSeconds / contenders.convolutionSeconds);
        }

        // Takes v by value so sorting leaves the caller's vectors in pass order; with an even
        // count it returns the upper middle value, index 2 of 4.
        const auto median = [] (std::vector<double> v) {
            std::sort (v.begin(), v.end());
            return v[v.size() / 2];
        };

        std::printf ("  %6.0f Hz %-7s chain %.5f   convolution %.5f   ratio %.3f   (ratios of the passes:",
                     rate, channels > 1 ? "stereo" : "mono", median (chainCost), median (convolutionCost), median (ratios));

        for (double r : ratios)
            std::printf (" %.3f", r);

        std::printf (")\n");
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedNoDenormals noDenormals;
    std::vector<std::string> numbers;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        // rfind at position 0 tests for the prefix; any other argument is a positional number,
        // taken in order.
        if (argument.rfind ("--kernels=", 0) != 0)
        {
            numbers.push_back (argument);
            continue;
        }

        const auto name = argument.substr (std::strlen ("--kernels="));
        const auto sets = lab::supportedVectorKernels();
        // The name must match exactly one of the sets this processor supports; an unknown name
        // ends the program with status 1 before anything is measured.
        const auto found = std::find_if (sets.begin(), sets.end(), [&] (auto* set) { return name == set->name; });

        if (found == sets.end())
        {
            std::fprintf (stderr, "No such kernel set on this processor: %s\n", name.c_str());
            return 1;
        }

        lab::useVectorKernels (**found);
    }

    // A seconds value below 1 or unparsable (atof gives 0) becomes 1; likewise, a passes value
    // below 1 becomes 1.
    const double seconds = numbers.size() > 0 ? std::max (1.0, std::atof (numbers[0].c_str())) : 20.0;
    const int passes = numbers.size() > 1 ? std::max (1, std::atoi (numbers[1].c_str())) : 3;

    // Measured first, in a process that has allocated little yet: the pages one prepared chain
    // holds after a second of audio has gone through it.
    {
        const long before = residentBytes();
        auto chain = std::make_unique<lab::Chain>();
        prepareChain (*chain, 48000.0, 2);
        auto second = noise (2, 48000, 3);

        for (int start = 0; start < second.getNumSamples(); start += blockSize)
        {
            // This AudioBuffer refers to the noise's own channel data from offset start, so no
            // audio is copied.
            juce::AudioBuffer<float> block (second.getArrayOfWritePointers(), 2, start, blockSize);
            chain->process (block);
        }

        // Only pages that became resident after the first reading count, so the figure leaves out
        // what the process held before.
        std::printf ("Resident memory of one prepared chain, 48000 Hz stereo: %.1f MB\n",
                     static_cast<double> (residentBytes() - before) / (1024.0 * 1024.0));
    }

    std::printf ("CPU seconds per second of audio, %.0f s of noise in %d-sample blocks, median of %d passes;\n"
                 "the chain at \"Init\" with shimmer 0.5 on the %s kernels, juce::dsp::Convolution non-uniform\n"
                 "with head 2048 and a %.1f s noise response:\n", seconds, blockSize, passes, lab::vectorKernels().name,
                 responseSeconds);

    // Three comparisons: stereo at 48 and 96 kHz, then mono at 48 kHz, each with freshly built
    // contenders.
    compare (48000.0, 2, seconds, passes);
    compare (96000.0, 2, seconds, passes);
    compare (48000.0, 1, seconds, passes);
    return 0;
}

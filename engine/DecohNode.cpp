// The decoherence node's settings, its preparation (sizes and buffers, built aside and swapped
// in) and its reset. Its responses are made in DecohResponses.cpp, heard through the
// convolution of DecohConvolution.cpp and renewed on the schedule of DecohSchedule.cpp; the
// second partition level is DecohSecondLevel.cpp, the noise itself DecohNoise.cpp.

#include "DecohShared.h"

#include "ChainConfig.h"
#include "DecohNoise.h"
#include "SpectralMath.h"
#include "ParamUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lab
{

using decohdetail::clampLowFirst;
using decohdetail::pi;

DecohNode::DecohNode() = default;
DecohNode::~DecohNode() = default;

//==============================================================================
void DecohNode::setParam (const std::string& name, float x)
{
    // An infinity still has a side: continuous settings clamp it to their bound and switches
    // compare it, while sizes, offsets and seeds have no value for it. A NaN changes nothing.
    if (std::isnan (x))
        return;

    freshlyReset = false;

    // Names that match nothing are ignored. part, spread, part2 and shift2 are read only by
    // prepare, and off only by resetState, so they take effect at the next prepare or reset.
    if (name == "t")            t = clampLowFirst (x, 0.2f, 5.6f);
    else if (name == "part")    part = std::isfinite (x) ? x : part;
    else if (name == "rise")    rise = clampLowFirst (x, 0.02f, 0.98f);
    else if (name == "hop")     hop = clampLowFirst (x, 0.1f, 2.0f);
    else if (name == "mix")     mix = clampLowFirst (x, 0.0f, 1.0f);
    else if (name == "xf")      xf = clampLowFirst (x, 0.02f, 1.0f);
    else if (name == "seed")
    {
        const int s = toIntSetting (x, seed);

        // The generators are re-seeded only on an actual change.
        if (s != seed)
        {
            seed = s;
            reseed();
        }
    }
    else if (name == "off")     off = toIntSetting (x, off);
    else if (name == "eco")     eco = x >= 0.5f;
    else if (name == "depart")  depart = x >= 0.5f;
    else if (name == "spread")  spread = toIntSetting (x, spread);
    else if (name == "part2")   part2 = toIntSetting (x, part2);
    else if (name == "phase2")  phase2 = toIntSetting (x, phase2);
    else if (name == "shift2")  shift2 = toIntSetting (x, shift2);
}

const char* DecohNode::help() const
{
    return "Decoherence causale : le son d'un etirement spectral au facteur 1 (raies fines, attaque "
           "etalee, phases neuves) obtenu par convolution avec un bruit de t secondes sous une "
           "enveloppe en bosse, renouvele en continu. La latence est la partition (10,7 ms a 512), "
           "pas t. Deux reponses se fondent a puissance constante pendant qu'une troisieme est "
           "generee. t, rise et hop sont vivants (memoire allouee pour 5,6 s) : un changement "
           "relance la generation et raccourcit le fondu a 0,5 s, sans saut.";
}

// The ranges listed for t, rise, hop, mix and xf match the clamps that setParam applies.
std::vector<ParamDesc> DecohNode::params() const
{
    return {
        { "t", 0.2f, 5.6f, 5.6f, "s",
          "duree de la reponse, VIVANTE (5,6 s au plus dans le plugin). Fixe la largeur des raies (1/t) "
          "et l'etalement ; ne coute PAS de latence. 5,6 s valide, 11 s n'apporte plus rien" },
        { "part", 128.0f, 2048.0f, 512.0f, "ech",
          "partition = latence declaree. STRUCTURE. Plus petite = moins de latence, plus de calcul" },
        { "rise", 0.02f, 0.98f, 0.3f, "",
          "part de la reponse passee a monter sous la bosse en cosinus, VIVANTE. 0,5 donne une bosse "
          "symetrique, 0,3 une bosse asymetrique qui monte vite et s'eteint lentement ; "
          "affaire de gout, le niveau ne change pas" },
        { "hop", 0.1f, 2.0f, 0.5f, "xt",
          "periode de renouvellement du bruit, en fraction de t, VIVANTE. 1 = lent (garde l'ADN), "
          "0,25 = rapide (grouille). Fixe le temps de coherence de la vague de chaque partiel : "
          "2,1 s a hop 1 (t 5,6), 1,4 s a hop 0,5 (mesure 13/09)" },
        { "seed", 1.0f, 9999.0f, 1.0f, "",
          "graine du bruit, VIVANTE : re-seme les generateurs, entendu a la prochaine reponse" },
        { "mix", 0.0f, 1.0f, 1.0f, "",
          "0 = sec (retarde de part), 1 = decoherence seule ; fondu sin/cos" },
        { "off", 0.0f, 2047.0f, 0.0f, "ech",
          "decalage de phase interne (< part) : place le tick dans un autre bloc que les autres "
          "etages. STRUCTURE" },
        { "xf", 0.02f, 1.0f, 1.0f, "",
          "part de la periode de renouvellement occupee par le fondu entre deux reponses. 1 = fondu "
          "permanent (deux convolutions actives en continu), 0,1 = une seule reponse active 90 % du "
          "temps, fondu court a chaque renouvellement : cout de decoh presque divise par deux" },
        { "part2", 0.0f, 32768.0f, 0.0f, "ech",
          "second niveau de partition, pour la QUEUE des reponses longues (0 = un seul niveau, le "
          "chemin d'origine). STRUCTURE. Les 2 x part2 premiers echantillons d'une reponse restent "
          "convolues en partitions `part` (latence inchangee), le reste en partitions part2 : meme "
          "sortie a l'arrondi pres, produits divises par ~3,4 a 5,6 s (2048 / 8192)" },
        { "depart", 0.0f, 1.0f, 0.0f, "",
          "1 = reponse courte qui s'allonge : la longueur generee suit l'historique present dans les "
          "t dernieres secondes (apres reset ou long silence), niveau plein des la premiere seconde, "
          "fondu plafonne a 0,5 s pendant la croissance ; la queue apres un silence sonne entiere. "
          "0 = la reponse pleine se remplit sur t" },
        { "eco", 0.0f, 1.0f, 1.0f, "",
          "1 = veille exacte : saute les convolutions quand l'entree est nulle depuis plus longtemps "
          "que la memoire, ou quand mix = 0 (l'anneau reste a jour) ; 0 = calcule toujours" },
    };
}

// Gives the crossfade gains at the first and last samples of the period for the two responses in
// stepSlot.
DecohNode::CrossfadeWeights DecohNode::getCrossfadeWeights() const noexcept
{
    CrossfadeWeights w;
    w.currentSlot = stepSlot[0];
    w.nextSlot = stepSlot[1];
    w.twoActive = twoActive;

    const double first = static_cast<double> (periodFrom) * pi * 0.5;
    // The last sample sits (P - 1)/P of the way from periodFrom to periodTo, as in fadeGainsFor:
    // periodFrom 0, periodTo 1 and P 512 give current gains 1 to about 0.003, and next gains 0 to
    // about 1.
    const double last = (periodFrom + (static_cast<double> (periodTo) - periodFrom) * (partSize - 1) / partSize) * pi * 0.5;
    w.currentFirst = static_cast<float> (std::cos (first));
    w.currentLast = static_cast<float> (std::cos (last));
    w.nextFirst = static_cast<float> (std::sin (first));
    w.nextLast = static_cast<float> (std::sin (last));
    return w;
}

//==============================================================================
void DecohNode::prepare (const juce::dsp::ProcessSpec& spec)
{
    // Everything is built into locals first and committed at the end: an allocation failure
    // leaves the node exactly as it was.
    const double fs = sanitiseSampleRate (spec.sampleRate);
    // The channel count is kept within 1..1024.
    const int nCh = static_cast<int> (std::clamp<uint32_t> (spec.numChannels, 1u, 1024u));

    // The order is the rounded log2 of part, with part below 128 treated as 128, and 7 and 14 are
    // passed as bounds: part 700 gives log2 9.45, so order 9 and P = 512.
    const int order = toIntSetting (static_cast<float> (std::round (std::log2 (std::max (static_cast<double> (part), 128.0)))),
                                    7, 7, 14);
    const int P = 1 << order;
    // The transform has 2P points, so a partition's linear convolution fits without wrapping.
    const int newFftOrder = order + 1;

    // At least one partition of memory, whatever the rate; and few enough that every product
    // of partitions and bins stays within int.
    const int M = static_cast<int> (std::clamp (std::ceil (fs * 5.6 / P), 1.0,
                                                static_cast<double> (std::numeric_limits<int>::max() / (8 * P))));
    const int newBins = P + 1;

    // The spread is rounded down to a multiple of 64 and kept within 0..P - 64: spread 300 gives
    // 256.
    int S = (spread / 64) * 64;
    S = std::clamp (S, 0, P - 64);

    // Second level: the tails of long responses on a grid of P2 = D x P samples.
    int P2 = 0, D = 0, M2 = 0, limit1 = 0, shift = 0, order2 = 0;

    // The second level exists only when part2 is at least twice the partition: P 512 and part2
    // 2048 give P2 2048, D 4 and limit1 40, and at 48 kHz M2 = ceil(131.25) = 132.
    if (part2 >= 2 * P)
    {
        order2 = toIntSetting (static_cast<float> (std::round (std::log2 (static_cast<double> (part2)))), 8, 8, 15);
        P2 = 1 << order2;
        D = P2 / P;
        limit1 = std::max (4 * D, 40);
        M2 = static_cast<int> (std::clamp (std::ceil (fs * 5.6 / P2), 1.0,
                                           static_cast<double> (std::numeric_limits<int>::max() / (8 * P2))));
        // The second level's shift is kept within 0..P/5.
        shift = std::clamp (shift2, 0, P / 5);
    }

    const int newBins2 = P2 > 0 ? P2 + 1 : 0;
    // With a second level, only the first-level part of a response, limit1 partitions, is held per
    // slot, and the history keeps two rows beyond that.
    const int newHistoryLength = P2 > 0 ? limit1 + 2 : M;
    const int newResponseCapacity = P2 > 0 ? limit1 : M;

    // Every sized buffer depends only on these values and the channel count, so matching values
    // let the existing buffers serve as they are.
    if (fft != nullptr && P == partSize && M == memoryParts && S == spreadSamples && P2 == level2Size
        && M2 == level2MemoryParts && nCh == static_cast<int> (channels.size()))
    {
        // Every buffer already has the size it needs (a host that re-prepares for a new block
        // size, say): a reset gives exactly the state a rebuild would, without allocating.
        sampleRate = fs;
        level2Shift = shift;
        resetState();
        return;
    }

    // The RealFft uses 2P points (order + 1), and the second level's transform likewise uses 2 *
    // P2.
    auto newFft = std::make_unique<RealFft> (newFftOrder);
    auto newLevel2Fft = P2 > 0 ? std::make_unique<RealFft> (order2 + 1) : std::unique_ptr<RealFft>();
    std::vector<float> newLevel2Scratch (static_cast<size_t> (4 * P2), 0.0f);
    std::vector<uint8_t> newLevel2Presence (P2 > 0 ? static_cast<size_t> (M2 + 1) : 0, 0);
    std::vector<float> newScratch (static_cast<size_t> (4 * P), 0.0f);
    std::vector<float> newFadeGains (static_cast<size_t> (2 * P), 0.0f);
    std::vector<float> newEnvelope (static_cast<size_t> (M) * static_cast<size_t> (P), 0.0f);
    std::vector<uint8_t> newEnvelopeReady (static_cast<size_t> (M), 0);

    std::vector<DecohChannel> newChannels (static_cast<size_t> (nCh));
    const auto sz = [] (int n) { return static_cast<size_t> (n); };

    for (auto& ch : newChannels)
    {
        ch.historyRe.assign (sz (newHistoryLength) * sz (newBins), 0.0f);
        ch.historyIm.assign (sz (newHistoryLength) * sz (newBins), 0.0f);

        // Three response slots per channel (current, next and generating), each with its own
        // overlap tail.
        for (int s = 0; s < 3; ++s)
        {
            ch.responseRe[sz (s)].assign (sz (newResponseCapacity) * sz (newBins), 0.0f);
            ch.responseIm[sz (s)].assign (sz (newResponseCapacity) * sz (newBins), 0.0f);
            ch.tail[sz (s)].assign (sz (P), 0.0f);
        }

        for (int a = 0; a < 2; ++a)
        {
            ch.accRe[sz (a)].assign (sz (newBins), 0.0f);
            ch.accIm[sz (a)].assign (sz (newBins), 0.0f);
        }

        ch.inBlock.assign (sz (P), 0.0f);
        ch.outBlock.assign (sz (P), 0.0f);
        ch.dryDelay.assign (sz (P), 0.0f);
        ch.presence.assign (sz (M), 0);

        // The next-block output, the longer dry delay and the deferred accumulators exist only in
        // spread mode.
        if (S > 0)
        {
            ch.outBlockNext.assign (sz (P), 0.0f);
            ch.longDryDelay.assign (sz (P + S), 0.0f);

            for (int a = 0; a < 2; ++a)
            {
                ch.accNextRe[sz (a)].assign (sz (newBins), 0.0f);
                ch.accNextIm[sz (a)].assign (sz (newBins), 0.0f);
            }
        }

        if (P2 > 0)
        {
            ch.level2HistoryRe.assign (sz (M2 + 1) * sz (newBins2), 0.0f);
            ch.level2HistoryIm.assign (sz (M2 + 1) * sz (newBins2), 0.0f);

            for (auto& input : ch.level2Input)
                input.assign (sz (P2), 0.0f);

            for (size_t s = 0; s < 3; ++s)
            {
                ch.level2ResponseRe[s].assign (sz (M2) * sz (newBins2), 0.0f);
                ch.level2ResponseIm[s].assign (sz (M2) * sz (newBins2), 0.0f);

                for (auto* v : { &ch.level2AccRe[s], &ch.level2AccIm[s], &ch.level2ReadyRe[s], &ch.level2ReadyIm[s] })
                    v->assign (sz (newBins2), 0.0f);

                for (auto* v : { &ch.level2Out[s], &ch.level2Build[s], &ch.level2Tail[s] })
                    v->assign (sz (P2), 0.0f);
            }
        }
    }

    // Commit: nothing below allocates or throws.
    sampleRate = fs;
    numChannels = nCh;
    partSize = P;
    fftOrder = newFftOrder;
    memoryParts = M;
    bins = newBins;
    spreadSamples = S;
    level2Size = P2;
    level2Ratio = D;
    level2Bins = newBins2;
    level2MemoryParts = M2;
    level1Limit = limit1;
    level2Shift = shift;
    historyLength = newHistoryLength;
    responseCapacity = newResponseCapacity;

    fft = std::move (newFft);
    level2Fft = std::move (newLevel2Fft);
    scratch = std::move (newScratch);
    level2Scratch = std::move (newLevel2Scratch);
    fadeGains = std::move (newFadeGains);
    envelope = std::move (newEnvelope);
    envelopeReady = std::move (newEnvelopeReady);
    envelopeLength = -1;
    level2Presence = std::move (newLevel2Presence);
    channels = std::move (newChannels);

    resetState();
}

// process and setParam clear freshlyReset, so any later use makes the reset take effect again.
void DecohNode::reset()
{
    // Right after a reset (or prepare) with nothing since, a reset would rebuild the same state.
    if (! channels.empty() && ! freshlyReset)
        resetState();
}

void DecohNode::reseed() noexcept
{
    // Each channel's generator is seeded from the shared seed and its own index, so the channels
    // draw different noise.
    for (size_t i = 0; i < channels.size(); ++i)
        channels[i].rngState = decohnoise::seedState (seed, static_cast<int> (i));
}

void DecohNode::resetState() noexcept
{
    const int P = partSize;

    // off shifts where this node's partition boundary falls within the stream, kept within 0..P -
    // 1.
    inPos = std::clamp (off, 0, P - 1);
    renewCount = 0;
    presenceIndex = memoryParts - 1;
    paramsChanged = changeGenerated = false;
    rotationWaiting = false;
    historyIndex = historyLength - 1;
    idle = muted = wasMuted = false;
    mutedTicks = 0;
    silentParts = 0;
    wakeRamp = 1.0f;
    wakeHold = false;
    wakeHoldCount = 0;
    workFrom = workRemaining = workHorizon = 0;
    workSlot = 2;
    workChannel = 0;
    unitsTotal = unitsLeft = unitsDone = nextUnitPos = 0;
    idleTicks = 0;
    twoActive = false;
    periodFrom = periodTo = 0.0f;
    spreadPos = 0;
    ifftStep = ifftSteps = 0;
    slotToClear = -1;
    deferredChannels = 0;
    channelPending.fill (0);
    fadeFrom = fadeTo = 0.0f;
    jobsTotal = jobsDone = urgentJobs = 0;
    transformQueueHead = transformQueueSize = 0;

    for (auto& ch : channels)
    {
        zero (ch.outBlockNext);
        zero (ch.longDryDelay);

        for (int a = 0; a < 2; ++a)
        {
            zero (ch.accNextRe[static_cast<size_t> (a)]);
            zero (ch.accNextIm[static_cast<size_t> (a)]);
        }
    }

    // Slot 0 starts as the current response, slot 1 as the next, and slot 2 as the one being
    // generated.
    currentSlot = 0;
    nextSlot = 1;
    generatingSlot = 2;
    stepSlot = { 0, 1 };
    slotLength.fill (0);
    slotParts.fill (1);
    slotLevel1Parts.fill (1);
    slotLevel2Parts.fill (0);
    slotLevel2Pos.fill (-1);
    slotFinishPos.fill (-1);

    if (level2Size > 0)
        level2Reset();

    reseed();

    for (auto& ch : channels)
    {
        // The history is not cleared: a row that no tick has written since the reset counts
        // as silent and is skipped by the products, which is what its zeros would give.

        decohdetail::silenceChannel (ch, ch.outBlock);
        zero (ch.inBlock);
        zero (ch.dryDelay);
        std::fill (ch.presence.begin(), ch.presence.end(), uint8_t { 0 });
    }

    renewPeriod = 1;
    singleParts = 0;
    tickCount = 0;

    // Slots 0 and 1 hold two independent noises of the same length, drawn one after the
    // other from each channel's generator. They are enveloped and transformed two partitions
    // at once, the rest by the work units; each partition's noise is drawn when it is
    // finished, from where the generator stood for it, so a reset draws nothing in advance.
    for (int slot = 0; slot < 2; ++slot)
    {
        configureSlot (slot);
        const auto s = static_cast<size_t> (slot);
        // toLevel2 advances a generator past a slot's first-level samples, and wholeResponse past
        // the whole response. finishState keeps where the slot's noise begins and
        // level2FinishState where its second-level part begins; the live state then moves past the
        // response, so slot 1 draws the following noise.
        const auto toLevel2 = decohnoise::jumpOf (static_cast<uint64_t> (slotLevel1Parts[s]) * static_cast<uint64_t> (P));
        const auto wholeResponse = decohnoise::jumpOf (static_cast<uint64_t> (latchedLength));

        for (auto& ch : channels)
        {
            ch.finishState[s] = ch.rngState;
            ch.level2FinishState[s] = slotLevel2Parts[s] > 0 ? decohnoise::apply (toLevel2, ch.rngState) : ch.rngState;
            ch.rngState = decohnoise::apply (wholeResponse, ch.rngState);
        }

        slotFinishPos[static_cast<size_t> (slot)] = 0;
        slotLevel2Pos[static_cast<size_t> (slot)] = slotLevel2Parts[static_cast<size_t> (slot)] > 2 ? 2 : -1;
    }

    renewPeriod = renewalPeriodFor (nextSlot);
    updateSingleParts();
    recomputeActiveParts();
    configureSlot (generatingSlot);

    // macCount and macPhase start as if products had been paced from position 0 up to inPos: 10
    // per sample, inPos 100 and P 512 give 1000, so 1 product and phase 488.
    const int64_t spreadProducts = static_cast<int64_t> (activeParts - 1) * inPos;
    macCount = static_cast<int> (spreadProducts / P);
    macPhase = static_cast<int> (spreadProducts % P);

    // The first two partitions of both starting responses are finished immediately.
    finishPartitions (0, 2);
    finishPartitions (1, 2);

    if (level2Size > 0)
    {
        for (auto& flags : level2Slots)
            flags.wasActive = true;

        level2PlanPeriod();
    }

    // freshlyReset is set last, after all state has been rebuilt.
    freshlyReset = true;
}

} // namespace lab

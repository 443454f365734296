#include "DecohNode.h"

#include "ChainConfig.h"
#include "DecohNoise.h"
#include "SpectralMath.h"
#include "ParamUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lab
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    int ceilDiv (int a, int b) noexcept { return (a + b - 1) / b; }

    float clampLowFirst (float x, float lo, float hi) noexcept
    {
        return x < lo ? lo : (x > hi ? hi : x);
    }
}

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

    if (name == "t")            t = clampLowFirst (x, 0.2f, 5.6f);
    else if (name == "part")    part = std::isfinite (x) ? x : part;
    else if (name == "rise")    rise = clampLowFirst (x, 0.02f, 0.98f);
    else if (name == "hop")     hop = clampLowFirst (x, 0.1f, 2.0f);
    else if (name == "mix")     mix = clampLowFirst (x, 0.0f, 1.0f);
    else if (name == "xf")      xf = clampLowFirst (x, 0.02f, 1.0f);
    else if (name == "seed")
    {
        const int s = toIntSetting (x, seed);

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

DecohNode::CrossfadeWeights DecohNode::getCrossfadeWeights() const noexcept
{
    CrossfadeWeights w;
    w.currentSlot = stepSlot[0];
    w.nextSlot = stepSlot[1];
    w.twoActive = twoActive;

    const double first = static_cast<double> (periodFrom) * pi * 0.5;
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
    const int nCh = static_cast<int> (std::clamp<uint32_t> (spec.numChannels, 1u, 1024u));

    const int order = toIntSetting (static_cast<float> (std::round (std::log2 (std::max (static_cast<double> (part), 128.0)))),
                                    7, 7, 14);
    const int P = 1 << order;
    const int newFftOrder = order + 1;

    // At least one partition of memory, whatever the rate; and few enough that every product
    // of partitions and bins stays within int.
    const int M = static_cast<int> (std::clamp (std::ceil (fs * 5.6 / P), 1.0,
                                                static_cast<double> (std::numeric_limits<int>::max() / (8 * P))));
    const int newBins = P + 1;

    int S = (spread / 64) * 64;
    S = std::clamp (S, 0, P - 64);

    // Second level: the tails of long responses on a grid of P2 = D x P samples.
    int P2 = 0, D = 0, M2 = 0, limit1 = 0, shift = 0, order2 = 0;

    if (part2 >= 2 * P)
    {
        order2 = toIntSetting (static_cast<float> (std::round (std::log2 (static_cast<double> (part2)))), 8, 8, 15);
        P2 = 1 << order2;
        D = P2 / P;
        limit1 = std::max (4 * D, 40);
        M2 = static_cast<int> (std::clamp (std::ceil (fs * 5.6 / P2), 1.0,
                                           static_cast<double> (std::numeric_limits<int>::max() / (8 * P2))));
        shift = std::clamp (shift2, 0, P / 5);
    }

    const int newBins2 = P2 > 0 ? P2 + 1 : 0;
    const int newHistoryLength = P2 > 0 ? limit1 + 2 : M;
    const int newResponseCapacity = P2 > 0 ? limit1 : M;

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

void DecohNode::reset()
{
    // Right after a reset (or prepare) with nothing since, a reset would rebuild the same state.
    if (! channels.empty() && ! freshlyReset)
        resetState();
}

void DecohNode::reseed() noexcept
{
    for (size_t i = 0; i < channels.size(); ++i)
        channels[i].rngState = decohnoise::seedState (seed, static_cast<int> (i));
}

void DecohNode::resetState() noexcept
{
    const int P = partSize;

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

        for (size_t s = 0; s < 3; ++s)
            zero (ch.tail[s]);

        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accRe[a]);
            zero (ch.accIm[a]);
        }

        zero (ch.inBlock);
        zero (ch.outBlock);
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

    const int64_t spreadProducts = static_cast<int64_t> (activeParts - 1) * inPos;
    macCount = static_cast<int> (spreadProducts / P);
    macPhase = static_cast<int> (spreadProducts % P);

    finishPartitions (0, 2);
    finishPartitions (1, 2);

    if (level2Size > 0)
    {
        for (auto& flags : level2Slots)
            flags.wasActive = true;

        level2PlanPeriod();
    }

    freshlyReset = true;
}

//==============================================================================
int DecohNode::firstLevelParts (int slot) const noexcept
{
    const auto s = static_cast<size_t> (slot);
    return std::min (slotParts[s], slotLevel1Parts[s]);
}

int DecohNode::samplesOfT() const noexcept
{
    return static_cast<int> (std::llround (static_cast<double> (t) * sampleRate));
}

int DecohNode::partsOfT() const noexcept
{
    const int n = ceilDiv (samplesOfT(), partSize);
    return n < 1 ? 1 : std::min (memoryParts, n);
}

int DecohNode::halfSecondParts() const noexcept
{
    return std::max (1, static_cast<int> (std::llround (sampleRate * 0.5 / partSize)));
}

int DecohNode::renewalPeriodFor (int slot) const noexcept
{
    const double periods = static_cast<double> (slotLength[static_cast<size_t> (slot)]) * static_cast<double> (hop) / partSize;
    return std::max (1, static_cast<int> (std::llround (periods)));
}

void DecohNode::updateSingleParts() noexcept
{
    const auto single = static_cast<int> (std::llround ((1.0 - static_cast<double> (xf)) * renewPeriod));
    singleParts = std::clamp (single, 0, std::max (0, renewPeriod - 1));
}

void DecohNode::recomputeActiveParts() noexcept
{
    activeParts = std::max (firstLevelParts (currentSlot), firstLevelParts (nextSlot));
}

int DecohNode::historyPresentSamples() const noexcept
{
    if (channels.empty())
        return 0;

    const auto& presence = channels[0].presence;
    const int n = partsOfT();
    int count = 0;
    int index = presenceIndex;

    for (int k = 0; k < n; ++k)
    {
        count += presence[static_cast<size_t> (index)] != 0 ? 1 : 0;
        index = index == 0 ? memoryParts - 1 : index - 1;
    }

    return partSize * count;
}

bool DecohNode::departGrowing() const noexcept
{
    return depart && ! channels.empty()
        && channels[0].presence[static_cast<size_t> (presenceIndex)] == 1
        && historyPresentSamples() < samplesOfT();
}

bool DecohNode::level2Ready (int slot) const noexcept
{
    const auto s = static_cast<size_t> (slot);
    return level2Size == 0 || slotLevel2Parts[s] < 3 || muted || idle || level2Slots[s].valid;
}

void DecohNode::configureSlot (int slot) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);
    int64_t A = std::llround (static_cast<double> (t) * sampleRate);

    if (depart)
    {
        int64_t B = std::max<int64_t> (P, historyPresentSamples());

        if (channels.empty() || channels[0].presence[static_cast<size_t> (presenceIndex)] == 0)
            B = std::max<int64_t> (B, slotLength[static_cast<size_t> (currentSlot)]);

        A = std::min (A, B);
    }

    const int L = A < P ? P : static_cast<int> (std::min<int64_t> (static_cast<int64_t> (P) * memoryParts, A));

    latchedRise = rise;
    latchedLength = L;
    latchedParts = ceilDiv (L, P);
    latchedHop = hop;
    latchedGain = decohnoise::gainForLength (L);

    slotRise[s] = rise;
    slotLength[s] = L;
    slotParts[s] = latchedParts;
    slotGain[s] = latchedGain;

    const bool split = level2Size > 0 && latchedParts > level1Limit;

    if (split)
    {
        slotLevel1Parts[s] = 2 * level2Ratio;
        slotLevel2Parts[s] = ceilDiv (L, level2Size);
    }
    else
    {
        slotLevel1Parts[s] = latchedParts;
        slotLevel2Parts[s] = 0;
    }

    if (level2Size > 0)
        level2ClearSlot (slot);

    slotFinishPos[s] = -1;
    slotLevel2Pos[s] = -1;
    workScheduled = 0;

    int n = xf < 1.0f ? std::max (1, singleParts) : renewPeriod;
    n = std::max (1, n);

    if (split)
        n = std::max (1, n - 4 * level2Ratio - 2);

    workStep = ceilDiv (latchedParts, n);

    if (paramsChanged)
        workStep = std::max (workStep, 8);
}

void DecohNode::configureSlotWithoutCurrentLength (int slot) noexcept
{
    const auto cur = static_cast<size_t> (currentSlot);
    const int kept = slotLength[cur];
    slotLength[cur] = 0;
    configureSlot (slot);

    if (slot != currentSlot)
        slotLength[cur] = kept;

    slotParts[cur] = ceilDiv (slotLength[cur], partSize);
}

void DecohNode::transformPartition (DecohChannel& ch, int slot, int row) noexcept
{
    // The transform reads 2P samples: the partition and P zeros.
    const int P = partSize;
    std::fill_n (scratch.begin() + P, P, 0.0f);

    const auto offset = static_cast<size_t> (row) * static_cast<size_t> (bins);
    fft->forwardSplit (scratch.data(), ch.responseRe[static_cast<size_t> (slot)].data() + offset,
                       ch.responseIm[static_cast<size_t> (slot)].data() + offset);
}

void DecohNode::generatePartition (DecohChannel& ch, int slot, int k) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);

    if (k < slotLevel1Parts[s])
    {
        if (k >= responseCapacity)
            return;

        noisePartition (ch.rngState, scratch.data(), slot, k);
        transformPartition (ch, slot, k);
        return;
    }

    float* raw = level2RawSubBlock (ch, slot, k);

    if (raw == nullptr)
        return;

    noisePartition (ch.rngState, raw, slot, k);

    const int D = level2Ratio;

    if (k % D == D - 1 || k == slotParts[s] - 1)
    {
        std::fill (raw + P, raw + (D - k % D) * P, 0.0f);
        level2TransformOrQueue (ch, slot, k / D);
    }
}

void DecohNode::finishPartition (DecohChannel& ch, int slot, int row) noexcept
{
    noisePartition (ch.finishState[static_cast<size_t> (slot)], scratch.data(), slot, row);
    transformPartition (ch, slot, row);
}

void DecohNode::noisePartition (uint32_t& generator, float* samples, int slot, int k) noexcept
{
    const int P = partSize;
    const auto s = static_cast<size_t> (slot);
    const int position = k * P;
    decohnoise::fill (generator, samples, position, P, slotLength[s]);

    if (slotLength[s] != envelopeLength || ! (slotRise[s] == envelopeRise))
    {
        std::fill (envelopeReady.begin(), envelopeReady.end(), uint8_t { 0 });
        envelopeLength = slotLength[s];
        envelopeRise = slotRise[s];
    }

    float* weights = envelope.data() + static_cast<size_t> (position);

    if (envelopeReady[static_cast<size_t> (k)] == 0)
    {
        decohnoise::envelopeWeights (weights, position, P, slotLength[s], slotRise[s]);
        envelopeReady[static_cast<size_t> (k)] = 1;
    }

    decohnoise::applyWeights (samples, weights, position, P, slotLength[s], slotGain[s]);
}

void DecohNode::finishPartitions (int slot, int limit) noexcept
{
    const auto s = static_cast<size_t> (slot);

    while (slotFinishPos[s] >= 0 && slotFinishPos[s] < firstLevelParts (slot) && slotFinishPos[s] < limit)
    {
        for (auto& ch : channels)
            finishPartition (ch, slot, slotFinishPos[s]);

        ++slotFinishPos[s];
    }

    if (slotFinishPos[s] >= firstLevelParts (slot))
        slotFinishPos[s] = -1;
}

void DecohNode::restartSlot (int slot, int accumulator) noexcept
{
    const auto s = static_cast<size_t> (slot);
    const auto a = static_cast<size_t> (accumulator);
    slotLength[s] = 0;
    slotParts[s] = 1;

    for (auto& ch : channels)
    {
        zero (ch.tail[s]);
        zero (ch.accRe[a]);
        zero (ch.accIm[a]);
    }

    configureSlotWithoutCurrentLength (slot);

    for (auto& ch : channels)
        generatePartition (ch, slot, 0);
}

//==============================================================================
bool DecohNode::doWorkUnit() noexcept
{
    // Without a spread a unit covers every channel; with one, a single channel, so that the
    // work between two samples stays small while the inverse transforms are spread out too.
    const bool perChannel = spreadSamples > 0;
    const int numCh = static_cast<int> (channels.size());

    const auto advanceChannel = [&] {
        if (++workChannel < numCh)
            return false;

        workChannel = 0;
        return true;
    };

    // Runs one unit of `work` on every channel, or with a spread on the next channel alone;
    // true once every channel has had it.
    const auto onChannels = [&] (auto&& work) {
        if (! perChannel)
        {
            for (auto& ch : channels)
                work (ch);

            return true;
        }

        work (channels[static_cast<size_t> (workChannel)]);
        return advanceChannel();
    };

    if (perChannel && transformQueueSize > 0)
    {
        level2ServeQueue();
        return true;
    }

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        const int c = slotFinishPos[s];

        if (c >= 0 && c < firstLevelParts (slot) && c < workHorizon)
        {
            if (! perChannel)
            {
                finishPartitions (slot, c + 1);
                return true;
            }

            finishPartition (channels[static_cast<size_t> (workChannel)], slot, c);

            if (advanceChannel())
                slotFinishPos[s] = c + 1 >= firstLevelParts (slot) ? -1 : c + 1;

            return true;
        }
    }

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        const int j = slotLevel2Pos[s];

        if (j >= 0 && j < slotLevel2Parts[s] && level2WithinHorizon (j))
        {
            if (onChannels ([&] (DecohChannel& ch) { level2FinishRow (ch, slot, j); }))
                slotLevel2Pos[s] = j + 1 >= slotLevel2Parts[s] ? -1 : j + 1;

            return true;
        }
    }

    if (workRemaining > 0)
    {
        if (onChannels ([&] (DecohChannel& ch) { generatePartition (ch, workSlot, workFrom); }))
        {
            ++workFrom;
            --workRemaining;
        }

        return true;
    }

    return false;
}

void DecohNode::flushWork() noexcept
{
    while (doWorkUnit()) {}

    unitsTotal = unitsLeft = unitsDone = 0;
}

int DecohNode::countWork() const noexcept
{
    int w = workRemaining;

    for (int slot = 0; slot < 3; ++slot)
    {
        const int c = slotFinishPos[static_cast<size_t> (slot)];

        if (c >= 0)
            w += std::max (0, std::min (workHorizon, firstLevelParts (slot)) - c);

        const int j0 = slotLevel2Pos[static_cast<size_t> (slot)];

        if (j0 >= 0)
            for (int j = j0; j < slotLevel2Parts[static_cast<size_t> (slot)]; ++j)
                if (level2WithinHorizon (j))
                    w += spreadSamples > 0 ? 2 : 1;
    }

    if (spreadSamples > 0)
    {
        const int numCh = static_cast<int> (channels.size());
        w *= numCh;

        if (level2Size > 0 && workRemaining > 0)
        {
            const auto s = static_cast<size_t> (workSlot);
            const int D = level2Ratio;

            for (int k = workFrom; k < workFrom + workRemaining; ++k)
                if (k >= slotLevel1Parts[s] && (k % D == D - 1 || k == slotParts[s] - 1))
                    w += numCh;
        }
    }

    return w;
}

//==============================================================================
void DecohNode::process (const juce::dsp::AudioBlock<float>& block)
{
    if (channels.empty())
        return;

    freshlyReset = false;
    const float angle = mix * 3.1415927f * 0.5f;
    dryGain = std::cos (angle);
    wetGain = std::sin (angle);
    muted = eco && wetGain <= 1.0e-4f;

    if (! muted)
        mutedTicks = 0;

    if (level2Size > 0)
        level2WakeCheck();

    wasMuted = muted;

    const int numBlockChannels = static_cast<int> (std::min (channels.size(), block.getNumChannels()));
    const int n = static_cast<int> (block.getNumSamples());
    const int P = partSize;
    const int S = spreadSamples;
    int done = 0;

    while (done < n)
    {
        int len = std::min (P - inPos, n - done);

        if (S > 0)
        {
            while (ifftStep < ifftSteps && inPos >= (ifftStep + 1) * S / (ifftSteps + 1))
                deferredInverseStep();

            if (inPos == S)
                for (auto& ch : channels)
                    std::swap (ch.outBlock, ch.outBlockNext);

            if (ifftStep < ifftSteps)
                len = std::min (len, std::max (1, (ifftStep + 1) * S / (ifftSteps + 1) - inPos));

            if (inPos < S)
                len = std::min (len, S - inPos);

            len = std::min (len, P + S - spreadPos);
        }

        if (level2Size > 0 && wakeRamp < 1.0f && ! muted)
        {
            // Returning from mute with an incomplete second level: the wet part is held at 0,
            // then faded in, one sample at a time.
            len = 1;

            if (! wakeHold)
                wakeRamp = std::min (1.0f, wakeRamp + 1.0f / static_cast<float> (4 * P));

            const float rampAngle = wakeRamp * mix * 3.1415927f * 0.5f;
            dryGain = std::cos (rampAngle);
            wetGain = std::sin (rampAngle);
        }

        processChunk (block, numBlockChannels, done, len);
        runSampleWork (inPos, len);

        if (S > 0)
        {
            spreadPos += len;

            if (spreadPos == P + S)
                spreadPos = 0;
        }

        inPos += len;
        done += len;

        if (inPos == P)
        {
            processBlockTick();
            inPos = 0;
            macCount = 0;
            macPhase = 0;
        }
    }
}

void DecohNode::processChunk (const juce::dsp::AudioBlock<float>& block, int numBlockChannels, int start, int len) noexcept
{
    const int P = partSize;
    const int S = spreadSamples;
    const int readPos = S > 0 ? inPos - S + (inPos < S ? P : 0) : inPos;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        auto& ch = channels[c];
        float* in = ch.inBlock.data() + inPos;
        float* dryCells = S > 0 ? ch.longDryDelay.data() + spreadPos : ch.dryDelay.data() + inPos;

        if (static_cast<int> (c) >= numBlockChannels)
        {
            // A channel the block does not carry is fed silence, so the node never keeps
            // transforming a stale input block.
            std::fill_n (in, len, 0.0f);
            std::fill_n (dryCells, len, 0.0f);
            continue;
        }

        float* io = block.getChannelPointer (c) + start;
        const float* wet = ch.outBlock.data() + readPos;

        for (int i = 0; i < len; ++i)
        {
            const float x = std::isfinite (io[i]) ? io[i] : 0.0f;
            in[i] = x;
            const float dry = dryCells[i];
            dryCells[i] = x;
            const float y = wet[i] * wetGain + dry * dryGain;
            io[i] = std::isfinite (y) ? std::clamp (y, -8.0f, 8.0f) : 0.0f;
        }
    }
}

void DecohNode::runSampleWork (int position, int count) noexcept
{
    if (level2Size > 0)
    {
        for (int i = 0; i < count; ++i)
            runSampleWorkAt (position + i);

        return;
    }

    // Between the samples where a work unit or a partition product falls, only the products'
    // pacing moves on: those stretches are stepped over at once.
    const int P = partSize;
    const int step = activeParts - 1;

    for (int i = 0; i < count;)
    {
        int quiet = count - i;

        if (unitsLeft > 0)
            quiet = std::min (quiet, std::max (0, nextUnitPos - (position + i)));

        if (step > 0)
            quiet = std::min (quiet, (P - 1 - macPhase) / step);

        macPhase += quiet * step;
        i += quiet;

        if (i < count)
            runSampleWorkAt (position + i++);
    }
}

void DecohNode::runSampleWorkAt (int position) noexcept
{
    const int P = partSize;

    if (unitsLeft > 0 && position >= nextUnitPos)
    {
        if (doWorkUnit())
        {
            ++unitsDone;
            --unitsLeft;
            nextUnitPos = static_cast<int> (static_cast<int64_t> (unitsDone + 1) * P / (unitsTotal + 1));
        }
        else
        {
            unitsLeft = 0;
        }
    }

    macPhase += activeParts - 1;

    while (macPhase >= P)
    {
        macPhase -= P;
        ++macCount;

        if (! idle && ! muted)
            productFor (macCount);
    }

    if (level2Size > 0)
        level2SampleWork();
}

void DecohNode::productFor (int j) noexcept
{
    // Rows from before the reset hold old input; no tick has written them since.
    if (j > tickCount)
        return;

    int h = historyIndex - j + 1;

    if (h < 0)
        h += historyLength;

    const bool curActive = j < firstLevelParts (currentSlot);
    const bool nextActive = renewCount >= singleParts && j < firstLevelParts (nextSlot);

    if (! curActive && ! nextActive)
        return;

    // A partition of a response still being generated is produced before its first use.
    if (nextActive && workRemaining > 0 && workSlot == nextSlot && j >= workFrom)
        while (workFrom <= j && workRemaining > 0)
            if (! doWorkUnit())
                break;

    const auto hOffset = static_cast<size_t> (h) * static_cast<size_t> (bins);
    const auto jOffset = static_cast<size_t> (j) * static_cast<size_t> (bins);
    const auto cur = static_cast<size_t> (currentSlot);
    const auto next = static_cast<size_t> (nextSlot);

    for (auto& ch : channels)
    {
        const float* xRe = ch.historyRe.data() + hOffset;
        const float* xIm = ch.historyIm.data() + hOffset;

        if (curActive && nextActive)
            complexMacPair (xRe, xIm,
                            ch.responseRe[cur].data() + jOffset, ch.responseIm[cur].data() + jOffset, ch.accRe[0].data(), ch.accIm[0].data(),
                            ch.responseRe[next].data() + jOffset, ch.responseIm[next].data() + jOffset, ch.accRe[1].data(), ch.accIm[1].data(),
                            bins);
        else if (curActive)
            complexMac (xRe, xIm, ch.responseRe[cur].data() + jOffset, ch.responseIm[cur].data() + jOffset,
                        ch.accRe[0].data(), ch.accIm[0].data(), bins);
        else
            complexMac (xRe, xIm, ch.responseRe[next].data() + jOffset, ch.responseIm[next].data() + jOffset,
                        ch.accRe[1].data(), ch.accIm[1].data(), bins);
    }
}

//==============================================================================
void DecohNode::fadeGainsFor (float from, float to) noexcept
{
    // theta runs linearly from `from` to `to` (in quarter turns) over the period; its cosine
    // and sine come from a rotation, exact enough in double over one period.
    const int P = partSize;
    const double step = (static_cast<double> (to) - from) * pi / (2.0 * P);
    const double stepC = std::cos (step), stepS = std::sin (step);
    double c = std::cos (static_cast<double> (from) * pi * 0.5);
    double s = std::sin (static_cast<double> (from) * pi * 0.5);

    for (int m = 0; m < P; ++m)
    {
        fadeGains[static_cast<size_t> (m)] = static_cast<float> (c);
        fadeGains[static_cast<size_t> (P + m)] = static_cast<float> (s);
        const double nextC = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nextC;
    }
}

void DecohNode::inverseInto (DecohChannel& ch, int response, int slot, std::vector<float>& accRe,
                             std::vector<float>& accIm, std::vector<float>& out) noexcept
{
    const int P = partSize;
    float* y = scratch.data();
    fft->inverseSplit (accRe.data(), accIm.data(), y);

    auto& tail = ch.tail[static_cast<size_t> (slot)];
    const float* gains = fadeGains.data() + static_cast<size_t> (response * P);
    const float* level2 = level2Size > 0 && level2TickReadable[static_cast<size_t> (response)]
                              ? ch.level2Out[static_cast<size_t> (slot)].data() + level2TickOffset
                              : nullptr;

    for (int m = 0; m < P; ++m)
    {
        const auto mi = static_cast<size_t> (m);
        float v = level2 != nullptr ? (y[m] + tail[mi] + level2[m]) * gains[m] : (y[m] + tail[mi]) * gains[m];

        if (response == 1)
            v += out[mi];

        out[mi] = v;
        tail[mi] = y[P + m];
    }
}

void DecohNode::clearTails (int slot) noexcept
{
    for (auto& ch : channels)
        zero (ch.tail[static_cast<size_t> (slot)]);
}

void DecohNode::deferredInverseStep() noexcept
{
    if (ifftStep == 0)
        fadeGainsFor (fadeFrom, fadeTo);

    const int perChannel = twoActive ? 2 : 1;
    int r = ifftStep;

    for (size_t c = 0; c < channels.size() && c < channelPending.size(); ++c)
    {
        if (channelPending[c] != 0)
            continue;

        if (r < perChannel)
        {
            auto& ch = channels[c];
            const auto a = static_cast<size_t> (r);
            inverseInto (ch, r, stepSlot[a], ch.accNextRe[a], ch.accNextIm[a], ch.outBlockNext);
            break;
        }

        r -= perChannel;
    }

    if (++ifftStep == ifftSteps)
        finishDeferred();
}

void DecohNode::finishDeferred() noexcept
{
    for (auto& ch : channels)
        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accNextRe[a]);
            zero (ch.accNextIm[a]);
        }

    if (slotToClear >= 0)
        clearTails (slotToClear);

    slotToClear = -1;
    ifftStep = ifftSteps = 0;
}

//==============================================================================
void DecohNode::processBlockTick() noexcept
{
    const int P = partSize;
    const int S = spreadSamples;

    while (S > 0 && ifftStep < ifftSteps)
        deferredInverseStep();

    flushWork();

    if (level2Size > 0)
    {
        if (level2Sub == 0)
            level2OutputSwap();

        level2WakeHoldTick();
    }

    workHorizon = tickCount + 3;
    // Saturates rather than overflowing after months of running; past the first few ticks
    // only its bound matters.
    tickCount = std::min (tickCount + 1, std::numeric_limits<int>::max() - 8);

    // Crossfade position of the coming period.
    const int c = renewCount, d = singleParts, Q = renewPeriod;
    float from = 0.0f, to = 0.0f;

    if (c >= d)
    {
        int g = Q - d;

        if (g < 2)
            g = 1;

        from = static_cast<float> (c - d) / static_cast<float> (g);
        to = static_cast<float> (c - d + 1) / static_cast<float> (g);
    }

    // While a rotation waits for its response to be scheduled, the crossfade has already
    // reached its end; starting it over at every period would make the outgoing response
    // jump back in. It holds at its end instead until the rotation takes place.
    if (rotationWaiting)
        from = to = 1.0f;

    periodFrom = from;
    periodTo = to;
    presenceIndex = (presenceIndex + 1) % memoryParts;
    historyIndex = (historyIndex + 1) % historyLength;

    // The gains are computed when the first inverse transform needs them: never while the
    // node is muted or idle.
    fadeFrom = from;
    fadeTo = to;

    bool silent = true;

    for (const auto& ch : channels)
        for (float x : ch.inBlock)
            silent = silent && x == 0.0f;

    silenceAndDepart (silent);

    const int longest = std::max (slotLength[static_cast<size_t> (currentSlot)], slotLength[static_cast<size_t> (nextSlot)]);
    idle = eco && silentParts > ceilDiv (longest, P) + 2;

    for (auto& ch : channels)
        ch.presence[static_cast<size_t> (presenceIndex)] = silent ? 0 : 1;

    idleTicks = idle ? std::min (idleTicks + 1, 8) : 0;
    twoActive = c >= d;
    stepSlot = { currentSlot, nextSlot };

    if (level2Size > 0)
        level2TickFlags();

    const auto cur = static_cast<size_t> (currentSlot);
    const auto next = static_cast<size_t> (nextSlot);
    const auto hOffset = static_cast<size_t> (historyIndex) * static_cast<size_t> (bins);
    bool gainsReady = false;
    deferredChannels = 0;

    for (size_t ci = 0; ci < channels.size(); ++ci)
    {
        auto& ch = channels[ci];
        auto& coming = S > 0 ? ch.outBlockNext : ch.outBlock;

        if (ci < channelPending.size())
            channelPending[ci] = 1;

        float* xRe = ch.historyRe.data() + hOffset;
        float* xIm = ch.historyIm.data() + hOffset;

        if (idle)
        {
            std::fill_n (xRe, bins, 0.0f);
            std::fill_n (xIm, bins, 0.0f);

            if (S == 0 || idleTicks <= 2)
            {
                zero (coming);
                std::fill (ch.presence.begin(), ch.presence.end(), uint8_t { 0 });

                for (size_t a = 0; a < 2; ++a)
                {
                    zero (ch.accRe[a]);
                    zero (ch.accIm[a]);
                }

                for (size_t s = 0; s < 3; ++s)
                    zero (ch.tail[s]);
            }

            continue;
        }

        std::copy (ch.inBlock.begin(), ch.inBlock.end(), scratch.begin());
        std::fill_n (scratch.begin() + P, P, 0.0f);
        fft->forwardSplit (scratch.data(), xRe, xIm);

        if (muted)
        {
            if (mutedTicks < 2)
            {
                zero (coming);

                for (size_t a = 0; a < 2; ++a)
                {
                    zero (ch.accRe[a]);
                    zero (ch.accIm[a]);
                }

                for (size_t s = 0; s < 3; ++s)
                    zero (ch.tail[s]);
            }

            continue;
        }

        if (twoActive)
            complexMacPair (xRe, xIm,
                            ch.responseRe[cur].data(), ch.responseIm[cur].data(), ch.accRe[0].data(), ch.accIm[0].data(),
                            ch.responseRe[next].data(), ch.responseIm[next].data(), ch.accRe[1].data(), ch.accIm[1].data(),
                            bins);
        else
            complexMac (xRe, xIm, ch.responseRe[cur].data(), ch.responseIm[cur].data(), ch.accRe[0].data(), ch.accIm[0].data(), bins);

        if (S > 0 && ci < channelPending.size())
        {
            std::swap (ch.accRe, ch.accNextRe);
            std::swap (ch.accIm, ch.accNextIm);
            channelPending[ci] = 0;
            ++deferredChannels;
            continue;
        }

        if (! gainsReady)
        {
            fadeGainsFor (fadeFrom, fadeTo);
            gainsReady = true;
        }

        inverseInto (ch, 0, currentSlot, ch.accRe[0], ch.accIm[0], coming);

        if (twoActive)
            inverseInto (ch, 1, nextSlot, ch.accRe[1], ch.accIm[1], coming);

        for (size_t a = 0; a < 2; ++a)
        {
            zero (ch.accRe[a]);
            zero (ch.accIm[a]);
        }
    }

    // While the node stays muted nothing writes the output blocks, accumulators and tails, so
    // once two muted ticks in a row have cleared them (the second for the other output block
    // of the spread mode) they stay cleared.
    mutedTicks = muted ? std::min (mutedTicks + 1, 2) : 0;

    level2PeriodEnded = false;
    manageSlots (silent);

    if (level2PeriodEnded)
    {
        level2PlanPeriod();
        level2Counter = 0;
        level2Sub = 0;
        periodJustEnded = true;
    }

    const int w = countWork();
    unitsTotal = unitsLeft = w;
    unitsDone = 0;
    nextUnitPos = w > 0 ? P / (w + 1) : P;

    ifftStep = 0;
    ifftSteps = deferredChannels * (twoActive ? 2 : 1);
}

void DecohNode::silenceAndDepart (bool silent) noexcept
{
    if (silent)
    {
        silentParts = std::min (silentParts + 1, memoryParts + 8);
        return;
    }

    const int n = partsOfT();

    if (depart && silentParts >= std::max (1, n / 2))
    {
        for (auto& ch : channels)
            std::fill (ch.presence.begin(), ch.presence.end(), uint8_t { 0 });

        if (silentParts >= n)
        {
            restartSlot (currentSlot, 0);
            restartSlot (nextSlot, 1);
            renewPeriod = renewalPeriodFor (nextSlot);
            updateSingleParts();
            renewCount = 0;
        }
        else
        {
            restartSlot (nextSlot, 1);
            renewPeriod = halfSecondParts();
            updateSingleParts();
            renewCount = singleParts;
        }

        paramsChanged = changeGenerated = false;
        recomputeActiveParts();
        configureSlotWithoutCurrentLength (generatingSlot);
    }

    silentParts = 0;
}

void DecohNode::manageSlots (bool silent) noexcept
{
    // Change detection: a change of t, rise or hop is heard with the next response.
    const int tSamples = samplesOfT();
    const float latchedSeconds = static_cast<float> (latchedLength) / static_cast<float> (sampleRate);
    float wanted = clampLowFirst (t, 0.2f, 5.6f);

    if (depart && (channels.empty() || channels[0].presence[static_cast<size_t> (presenceIndex)] == 0
                   || historyPresentSamples() < tSamples))
        wanted = latchedSeconds;

    if (std::abs (wanted - latchedSeconds) > 0.02f * latchedSeconds
        || std::abs (rise - latchedRise) > 0.02f
        || std::abs (hop - latchedHop) > 0.02f * latchedHop)
    {
        paramsChanged = true;

        if (workScheduled < latchedParts / 2)
            configureSlot (generatingSlot);
    }

    const auto shortenPeriod = [this] {
        const int g = halfSecondParts();

        if (g < renewPeriod)
        {
            renewCount = static_cast<int> (std::llround (static_cast<double> (renewCount) * g / renewPeriod));
            renewPeriod = g;
            updateSingleParts();
            renewCount = std::max (renewCount, singleParts);
        }
    };

    // Growth pace.
    if (departGrowing())
    {
        if (level2Ready (nextSlot))
            shortenPeriod();

        workStep = std::max (workStep, 8);
    }

    // Scheduling the generating slot.
    if (workScheduled < latchedParts)
    {
        workFrom = workScheduled;
        workRemaining = std::min (latchedParts - workScheduled, workStep);
        workSlot = generatingSlot;
        workScheduled = std::min (workScheduled + workStep, latchedParts);

        if (workScheduled >= latchedParts && paramsChanged)
            changeGenerated = true;
    }

    // Shortening after a change.
    if (changeGenerated && workScheduled >= latchedParts && level2Ready (nextSlot))
    {
        shortenPeriod();
        paramsChanged = changeGenerated = false;
    }

    if (level2Size > 0)
        level2InputSide (silent);

    // Renewal.
    ++renewCount;
    rotationWaiting = false;

    if (renewCount < renewPeriod)
        return;

    if (workScheduled < latchedParts || level2RotationMustWait())
    {
        renewCount = renewPeriod - 1;
        rotationWaiting = true;
        return;
    }

    const int oldCurrent = currentSlot;
    currentSlot = nextSlot;
    nextSlot = generatingSlot;
    generatingSlot = oldCurrent;
    renewCount = 0;

    if (spreadSamples > 0 && deferredChannels > 0)
        slotToClear = generatingSlot;
    else
        clearTails (generatingSlot);

    renewPeriod = renewalPeriodFor (nextSlot);
    updateSingleParts();
    recomputeActiveParts();
    configureSlot (generatingSlot);
}


} // namespace lab

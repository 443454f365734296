/*
 * Implements a shimmer loop node: the parameter table and setter, buffer sizing in prepare(), and
 * the per-sample processing path. Parameters land in plain float fields. setTargetsFromParams
 * copies them into the smoothers once per block, and deriveFromControls turns the smoothed values
 * into sample spans and normalised weights. Each sample, advanceEvents moves the grain and voice
 * phases and redraws head and tap offsets through drawOffset; what is read is filtered, diffused
 * and written back at writePos with the regulated input. prepare() must run first: it sets
 * loopLength, the buffers and the coefficients, and process() does nothing while loopLength is 0.
 */
#include "ShimmerNode.h"
#include "ShimmerMath.h"

#include "ChainConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace lab
{

namespace
{
    // One row per parameter, giving its range, default and the member it writes; params() and
    // setParam() both read this table.
    struct ParamRow
    {
        const char* name;
        float min, max, def;
        const char* unit;
        const char* description;
        float ShimmerNode::* field; // null for "fast", which is a switch
    };

    // setParam matches names in this order and stops at the first match. size is clamped against
    // the current sizemax rather than its own row maximum.
    const ParamRow paramRows[] = {
        { "size", 20.0f, 16000.0f, 6000.0f, "ms", "retard de boucle : la longueur utile du tampon circulaire", &ShimmerNode::size },
        { "fb", 0.0f, 4.0f, 0.995f, "", "gain de boucle, poids normalises : c'est exactement ce gain avant filtrage. Au-dessus de 1 il exige `ceil`, qui borne alors la boucle", &ShimmerNode::fb },
        { "keep", 0.0f, 1.0f, 0.7f, "", "part NON transposee de la reinjection : c'est elle qui tient la nappe", &ShimmerNode::keep },
        { "shim", 0.0f, 1.0f, 0.3f, "", "part transposee de `semi`", &ShimmerNode::shim },
        { "shim2", 0.0f, 1.0f, 0.0f, "", "part transposee de `semi2` (deuxieme voix)", &ShimmerNode::shim2 },
        { "semi", -24.0f, 24.0f, 12.0f, "demi-tons", "intervalle voix 1. 12 et 24 conservent la classe de hauteur", &ShimmerNode::semi },
        { "semi2", -24.0f, 24.0f, 19.0f, "demi-tons", "intervalle voix 2. 19 = octave+quinte, 7 = quinte", &ShimmerNode::semi2 },
        { "tone", 200.0f, 16000.0f, 6000.0f, "Hz", "passe-bas de boucle : sans lui l'empilement d'octaves devient strident puis se vide", &ShimmerNode::tone },
        { "low", 20.0f, 800.0f, 220.0f, "Hz", "passe-haut de boucle : sans lui le grave, jamais renouvele, s'accumule seul", &ShimmerNode::low },
        { "diff", 0.0f, 0.85f, 0.5f, "", "diffusion : six passe-tout de Schroeder en serie dans la boucle", &ShimmerNode::diff },
        { "win", 20.0f, 2000.0f, 700.0f, "ms", "longueur de rampe des tetes transposees. Court = la voix recopie l'enveloppe locale, donc le rythme", &ShimmerNode::win },
        { "xfade", 2.0f, 4000.0f, 900.0f, "ms", "duree du fondu en croix. Au-dela de grain/2 les deux tetes se recouvrent en permanence : c'est le reglage le plus propre", &ShimmerNode::xfade },
        { "wide", 0.0f, 0.5f, 0.35f, "", "echange entre les deux boucles : 0 = deux monos, 0.5 = une seule boucle", &ShimmerNode::wide },
        { "mix", 0.0f, 1.0f, 1.0f, "", "1 = boucle seule (defaut). Le sec ne traverse jamais le noeud", &ShimmerNode::mix },
        { "in", 0.0f, 1.0f, 0.08f, "", "niveau d'injection dans le tampon. Bas = la nappe est faite de dizaines de relectures accumulees, pas d'un echo", &ShimmerNode::in },
        { "scat", 0.0f, 1.0f, 1.0f, "", "dispersion : etendue du saut aleatoire des tetes, en fraction du tampon. 0 = boucle a retard fixe", &ShimmerNode::scat },
        { "grain", 40.0f, 4000.0f, 1400.0f, "ms", "duree de grain du nuage : temps entre deux repositionnements de tete", &ShimmerNode::grain },
        { "ceil", 0.0f, 1.0f, 0.006f, "", "niveau INTERNE vise par le regulateur de sortie ; ce qui sort vaut ceil x gain. 0 = regulateur coupe", &ShimmerNode::ceil },
        { "react", 0.02f, 20.0f, 4.0f, "s", "constante du regulateur de sortie. Court = il respire, long = niveau de marbre", &ShimmerNode::react },
        { "feed", 0.0f, 1.0f, 1.0f, "", "alimentation a debit constant : le tampon est nourri au meme niveau moyen quoi qu'il entre", &ShimmerNode::feed },
        { "feedt", 0.02f, 10.0f, 2.5f, "s", "constante du regulateur d'entree", &ShimmerNode::feedt },
        { "hold", 0.0f, 1.0f, 0.7f, "", "force du regulateur. 1 = niveau de marbre (et sur-correction), 0 = la nappe suit l'entree", &ShimmerNode::hold },
        { "crest", 0.0f, 30.0f, 8.0f, "dB", "plafond de crete au-dessus du niveau tenu. 0 = pas de plafond", &ShimmerNode::crest },
        { "gain", 0.0f, 32.0f, 12.0f, "", "niveau de sortie", &ShimmerNode::gain },
        { "sizemax", 20.0f, 16000.0f, 16000.0f, "ms", "la plus longue boucle que l'hote demandera : taille le tampon (avant prepare) et borne `size`. STRUCTURE", &ShimmerNode::sizemax },
        { "fast", 0.0f, 1.0f, 0.0f, "", "1 = chemin rapide (processFast) : memes etats et memes evenements, fenetres et gains lents aux points de controle, boucles par segments. Pas identique au bit", nullptr },
    };

    // Smoothing times of the controls, in the order of ShimmerNode::Control.
    constexpr double controlSeconds[ShimmerNode::numControls] = {
        0.25, 0.25, 0.25, 0.1, 0.1, 0.1, 0.1, 0.05, 0.05, 0.25, 0.05, 0.05, 0.05, 0.02, 0.02
    };

    // Stage delays for channel 0; prepare() stretches them by 1.17 for channel 1.
    constexpr double allpassBaseMs[ShimmerNode::numAllpasses] = { 13.7, 23.9, 41.3, 67.1, 97.3, 131.7 };

    // Equal-tempered ratio: 12 gives exactly 2.0, -12 gives 0.5, and 19 gives about 2.997.
    float semitoneRatio (float semitones) noexcept
    {
        return static_cast<float> (std::pow (2.0, static_cast<double> (semitones) / 12.0));
    }
}

ShimmerNode::ShimmerNode() = default;

const char* ShimmerNode::help() const
{
    return "Tampon circulaire reinjecte TRANSPOSE en demi-tons. Huit tetes a vitesse 1 et offset entier "
           "dispersent l'axe du temps sans toucher la hauteur ; deux tetes a vitesse constante transposent "
           "a l'octave, qui reproduit la classe de hauteur et ne quitte donc jamais la tonalite. "
           "Regulateurs de niveau a l'entree et a la sortie.";
}

// Copies the table into the host-facing descriptors, dropping the member pointer.
std::vector<ParamDesc> ShimmerNode::params() const
{
    std::vector<ParamDesc> rows;
    rows.reserve (std::size (paramRows));

    for (const auto& row : paramRows)
        rows.push_back ({ row.name, row.min, row.max, row.def, row.unit, row.description });

    return rows;
}

void ShimmerNode::setParam (const std::string& name, float value)
{
    // Set before validation, so even an unknown name or a non-finite value makes the fast path
    // re-snap its smoothers on the next block.
    paramsChanged = true;

    // A NaN would survive clamping and end up in a span or an index; keep the last value.
    if (! std::isfinite (value))
        return;

    for (const auto& row : paramRows)
    {
        if (name != row.name)
            continue;

        if (row.field == nullptr)
        {
            // The switch has no member pointer; any value above 0.5 turns it on.
            fast = value > 0.5f;
        }
        else if (row.field == &ShimmerNode::size)
        {
            // For example, with sizemax at 8000 a request of 12000 becomes 8000.
            size = std::min (std::max (value, row.min), sizemax);
        }
        else
        {
            this->*(row.field) = std::min (std::max (value, row.min), row.max);

            // Lowering sizemax pulls size down with it, so size <= sizemax holds whichever of the
            // two is set first.
            if (row.field == &ShimmerNode::sizemax)
                size = std::min (size, sizemax);
        }

        return;
    }
}

//==============================================================================
void ShimmerNode::prepare (const juce::dsp::ProcessSpec& spec)
{
    const double fs = sanitiseSampleRate (spec.sampleRate);
    // This is 40 + trunc((sizemax + 4030 ms) x fs). The 4000 ms covers the widest tap sweep, 2 x
    // win with win at most 2000 ms. For example, sizemax 16000 at 48 kHz gives 20030 x 48 =
    // 961440, plus 40, which makes 961480 samples.
    const double lengthAtRate = 40.0 - std::trunc ((((double) sizemax + 4000.0) + 30.0) * -0.001 * fs);

    // A rate so high that the loop's length would not fit an int cannot be allocated either;
    // say so before any conversion can overflow.
    if (! (lengthAtRate <= (double) (std::numeric_limits<int>::max() / 4)))
        throw std::bad_alloc();

    // The check above also rejects a NaN length, so this cast only sees values up to INT_MAX / 4.
    const int newLength = static_cast<int> (lengthAtRate);

    // Stage delays in samples, held in locals until both buffers have been sized.
    int delays[2][numAllpasses] {};
    int newAllpassLength = 0;

    for (int c = 0; c < 2; ++c)
    {
        const double f = 1.0 + 0.17 * c;

        for (int s = 0; s < numAllpasses; ++s)
        {
            // This equals 1 + trunc(f x base x fs / 1000). For example, 13.7 ms at 48 kHz gives
            // 658 samples on channel 0 and 770 on channel 1.
            delays[c][s] = 1 - static_cast<int> (std::trunc (((f * -allpassBaseMs[s]) * 0.001) * fs));
            // Each row is 4 longer than its longest delay, so w - delay needs at most one wrap. At
            // 48 kHz the longest delay, 131.7 ms x 1.17, gives 7397 + 4 = 7401.
            newAllpassLength = std::max (newAllpassLength, delays[c][s] + 4);
        }
    }

    // Allocate before touching any state, so a failed allocation leaves the node as it was.
    loopBuffer.setSize (2, newLength, false, false, true);
    allpassBuffer.setSize (2 * numAllpasses, newAllpassLength, false, false, true);

    sampleRate = fs;
    // Only one or two channels are processed; any further host channels pass through untouched.
    numChannels = std::clamp (static_cast<int> (spec.numChannels), 1, 2);
    loopLength = newLength;
    writePos = 0;
    allpassLength = newAllpassLength;
    std::copy (&delays[0][0], &delays[0][0] + 2 * numAllpasses, &allpassDelay[0][0]);

    // exp(-1 / (fs x T)) gives a time constant of T seconds; T = 0.25 at 48 kHz yields about
    // 0.99992.
    for (int i = 0; i < numControls; ++i)
        controls[(size_t) i].coeff = static_cast<float> (std::exp (-1.0 / (fs * controlSeconds[i])));

    // 60 ms in samples (2880 at 48 kHz). It is the lowest floor drawOffset uses for its range, and
    // twice it is the floor for the upper end.
    controlInterval = 0.06 * fs;
    // Negative values match no real frequency, so the filters count as undesigned.
    designedToneHz = designedLowHz = -1.0;
    filterCountdown = 0;

    updateLoopFilters (true);
    snapControls();
    paramsChanged = false;
    // reset() redraws offsets with the loopLength and sampleRate assigned above, so it must come
    // after them.
    reset();
}

void ShimmerNode::reset()
{
    loopBuffer.clear();
    allpassBuffer.clear();
    writePos = 0;
    std::fill (&allpassPos[0][0], &allpassPos[0][0] + 2 * numAllpasses, 0);

    for (auto* f : { &loopLowPass[0], &loopLowPass[1], &loopHighPass[0], &loopHighPass[1] })
        f->z1 = f->z2 = 0.0;

    // With outLevel at ceil the first output gain is ceil / ceil = 1. Likewise, inLevel 0.05 gives
    // an input gain of 0.05 / 0.05 = 1 at full feed.
    outLevel = ceil;
    inLevel = 0.05;
    peakLevel = 0.0;
    // With the buffer empty, drawOffset keeps offsets within max(fillCount, 2 x controlInterval).
    fillCount = 0.0;

    // The two voices start half a cycle apart.
    voicePhase[0] = 0.25;
    voicePhase[1] = 0.75;
    grainPhase = 0.0;
    // The seed is the same on every reset, so the offset sequence repeats exactly after each
    // reset.
    rngState = 0x5eed1234u;
    fastSampleCount = 0;
    fastRunning = false;

    // This uses the raw size and scat parameters, not the smoothed controls.
    placeAllHeadsAndTaps();
    snapControls();
}

void ShimmerNode::placeAllHeadsAndTaps() noexcept
{
    const double span = std::max ((double) size * 0.001 * sampleRate, 1.0);

    for (int c = 0; c < 2; ++c)
    {
        for (int h = 0; h < numHeads; ++h)
            headOffset[c][h] = drawOffset (span, scat);

        for (int v = 0; v < 2; ++v)
            for (int tap = 0; tap < 2; ++tap)
                tapOffset[c][v][tap] = drawOffset (span, scat);
    }
}

// Draws a read distance behind writePos, uniform over [lo + 8, hi + 8) and rounded to the nearest
// sample.
int ShimmerNode::drawOffset (double span, double scatter) noexcept
{
    const double u = shimmermath::nextUniform (rngState);
    // hi is bounded by what has been written (fillCount, floored at 2 x controlInterval) and by
    // the loop span.
    const double hi = std::min (std::max (fillCount, 2.0 * controlInterval), span);
    // lo is at least controlInterval and at most half of hi; lower scatter raises it towards span.
    // For example, with span 288000 (6 s at 48 kHz) and a full buffer, scat 1 gives lo 2880 and hi
    // 288000, while scat 0 gives lo 144000.
    const double lo = std::min (0.5 * hi, std::max ((1.0 - scatter) * span, controlInterval));
    const double d = std::trunc (u * (hi - lo) + (lo + 8.0) + 0.5);

    // The negated test also maps NaN to 1.
    if (! (d >= 1.0))
        return 1;

    return static_cast<int> (std::min (d, static_cast<double> (loopLength - 8)));
}

// The array must follow the Control enum order. The two ratio slots receive frequency ratios, not
// semitones.
void ShimmerNode::setTargetsFromParams() noexcept
{
    const float values[numControls] = { grain, scat, size, fb, keep, shim, shim2,
                                        semitoneRatio (semi), semitoneRatio (semi2),
                                        win, xfade, diff, wide, mix, gain };

    for (int i = 0; i < numControls; ++i)
        controls[(size_t) i].target = values[i];
}

void ShimmerNode::snapControls() noexcept
{
    setTargetsFromParams();

    for (auto& control : controls)
        control.current = control.target;
}

void ShimmerNode::updateLoopFilters (bool force) noexcept
{
    if (! force)
    {
        // Unforced calls come once per block but test only every 64th call. A test redesigns only
        // when tone or low has moved by at least 0.2% of its designed value.
        if (--filterCountdown > 0)
            return;

        filterCountdown = 64;

        if (std::abs ((double) tone - designedToneHz) < 0.002 * designedToneHz
            && std::abs ((double) low - designedLowHz) < 0.002 * designedLowHz)
            return;
    }
    else
    {
        filterCountdown = 64;
    }

    designedToneHz = tone;
    designedLowHz = low;

    // Pre-warped tan(pi f / fs), with f held to [0.1 Hz, 0.49 fs] so the tangent stays finite and
    // positive.
    const auto warp = [fs = sampleRate] (double f)
    {
        return std::tan (std::max (0.1, std::min (f, 0.49 * fs)) * juce::MathConstants<double>::pi / fs);
    };

    const double kt = warp (designedToneHz);
    const double kl = warp (designedLowHz);

    for (int c = 0; c < 2; ++c)
    {
        auto& lp = loopLowPass[c];
        // First-order bilinear low-pass: unity at DC, zero at Nyquist. For tone 6000 Hz at 48 kHz,
        // k = tan(pi/8) = 0.414, so b0 = b1 = 0.293 and a1 = -0.414. Because b2 and a2 are zero,
        // z2 stays 0.
        lp.b0 = lp.b1 = kt / (1.0 + kt);
        lp.b2 = 0.0;
        lp.a1 = (kt - 1.0) / (kt + 1.0);
        lp.a2 = 0.0;

        auto& hp = loopHighPass[c];
        // First-order bilinear high-pass: zero at DC, unity at Nyquist.
        hp.b0 = 1.0 / (1.0 + kl);
        hp.b1 = -1.0 / (1.0 + kl);
        hp.b2 = 0.0;
        hp.a1 = (kl - 1.0) / (kl + 1.0);
        hp.a2 = 0.0;
    }
}

void ShimmerNode::computeFollowerCoefficients() noexcept
{
    const double fs = sampleRate;
    // Per-sample one-pole coefficient 1 - exp(-1 / (T x fs)); react 4 s at 48 kHz gives about
    // 5.2e-6.
    outCoeff = 1.0 - std::exp (-1.0 / std::max ((double) react * fs, 0.001));
    inCoeff = 1.0 - std::exp (-1.0 / std::max ((double) feedt * fs, 0.001));
    // The peak follower rises with a 3 ms time constant and falls with 120 ms.
    peakAttack = 1.0 - std::exp (-1.0 / (fs * 0.003));
    peakRelease = 1.0 - std::exp (-1.0 / (fs * 0.12));
}

ShimmerNode::Derived ShimmerNode::deriveFromControls() const noexcept
{
    const double fs = sampleRate;
    const auto value = [this] (Control c) { return controls[(size_t) c].current; };

    Derived d;
    d.span = std::max ((double) value (sizeControl) * 0.001 * fs, 1.0);
    // sweep is the delay range a tap travels over one voice cycle: twice win, in samples.
    d.sweep = 2.0 * std::max ((double) value (windowControl) * 0.001 * fs, 1.0);
    d.crossfade = std::max ((double) value (crossfadeControl) * 0.001 * fs, 1.0);

    const double feedback = value (feedbackControl);
    // Without the output regulator, feedback is held to at most 0.995.
    d.feedback = ceil > 1e-4f ? feedback : std::min (feedback, 0.995);

    const float keepShare = value (keepControl), share1 = value (voice1Control), share2 = value (voice2Control);
    const float sum = (share1 + keepShare) + share2;

    // The shares are normalised to sum to 1, so keep 0.7, shim 0.3 and shim2 0 give 0.7, 0.3 and
    // 0. If all three are zero, the weights keep their default of 0 and the loop reads nothing.
    if (sum > 1e-6f)
    {
        d.wKeep = keepShare / sum;
        d.w1 = share1 / sum;
        d.w2 = share2 / sum;
    }

    return d;
}

double ShimmerNode::injection (double feedback) const noexcept
{
    // A positive in is used directly. At 0 the injection is sqrt(1 - fb^2): about 0.0999 for fb
    // 0.995, and the floor of 0.01 once fb >= 1.
    return in > 0.0f ? (double) in : std::sqrt (std::max (1.0 - feedback * feedback, 0.0001));
}

double ShimmerNode::readLoop (int channel, double delay) const noexcept
{
    // Clamping to [4, L - 6] keeps all six points from writePos + 3 to writePos - 2 around the
    // ring, never on writePos, the slot about to be written.
    const double pos = std::min ((double) (loopLength - 6), std::max (4.0, delay));
    const int whole = static_cast<int> (pos);
    // An integer delay D gives x = 1, which puts all the weight on the fourth point, loop[writePos
    // - D].
    const double x = 1.0 - (pos - whole);
    const float* loop = loopBuffer.getReadPointer (channel);

    double w[6];
    shimmermath::lagrangeWeights (x, w);

    // The points run forward from writePos - whole - 3 to writePos - whole + 2.
    int index = shimmermath::wrapIndex ((int64_t) writePos - whole - 3, loopLength);
    double sum = 0.0;

    for (int m = 0; m < 6; ++m)
    {
        sum += w[m] * loop[index];

        if (++index == loopLength)
            index = 0;
    }

    return sum;
}

void ShimmerNode::advanceEvents (int channels, double span, double scatter, double grainIncrement,
                                 const double increments[2], double g0,
                                 VoiceStep voiceSteps[2], float* windows) noexcept
{
    double g1 = g0 + grainIncrement;

    if (g1 >= 1.0)
        g1 -= std::floor (g1);

    grainPhase = g1;

    double sumSquares = 0.0;
    double w[numHeads];

    for (int i = 0; i < numHeads; ++i)
    {
        // The heads are spread 1/8 of the grain phase apart, which staggers their jumps.
        const double offset = i * 0.125;
        const double a = shimmermath::frac (offset + g1);
        const double b = shimmermath::frac (offset + g0);

        // b > a means this head's phase wrapped from near 1 to near 0. There its window sin(pi
        // a)^1.5 is near zero, so the new offset is drawn while the head is almost silent.
        if (b > a)
            for (int k = 0; k < channels; ++k)
                headOffset[k][i] = drawOffset (span, scatter);

        if (windows != nullptr)
        {
            w[i] = std::pow (std::sin (juce::MathConstants<double>::pi * a), 1.5);
            sumSquares += w[i] * w[i];
        }
    }

    if (windows != nullptr)
    {
        // Normalising the summed squares to 1 keeps total head power constant as the windows rise
        // and fall. All-zero windows give zero gains instead of a division by zero.
        const double norm = sumSquares > 1e-12 ? 1.0 / std::sqrt (sumSquares) : 0.0;

        for (int i = 0; i < numHeads; ++i)
            windows[i] = static_cast<float> (w[i] * norm);
    }

    for (int j = 0; j < 2; ++j)
    {
        auto& step = voiceSteps[j];
        const double old = voicePhase[j];
        // The increment is (1 - ratio) / sweep. For an octave up (ratio 2) the phase falls by
        // 1/sweep per sample, so the delay sweep x p shrinks by one sample each sample and the tap
        // reads at double speed.
        const double inc = increments[j];
        double p = old + inc;
        step.wrapped = (p >= 1.0 || p < 0.0);
        p -= std::floor (p);

        // Keeps a NaN phase out of the tap read positions.
        if (! (p >= 0.0 && p < 1.0))
            p = 0.0;

        // q wraps exactly when p passes 0.5 without wrapping.
        step.crossed = ! step.wrapped && ((p < 0.5) != (old < 0.5));
        voicePhase[j] = p;
        step.p = p;
        step.q = p < 0.5 ? p + 0.5 : p - 0.5;

        // tapGain is zero at phase 0 and near zero just below 1. Tap 0 is therefore moved only
        // where its gain vanishes, and tap 1 likewise when q wraps.
        if (step.wrapped)
            for (int k = 0; k < channels; ++k)
                tapOffset[k][j][0] = drawOffset (span, scatter);

        if (step.crossed)
            for (int k = 0; k < channels; ++k)
                tapOffset[k][j][1] = drawOffset (span, scatter);
    }
}

//==============================================================================
bool ShimmerNode::fastPathApplies() const noexcept
{
    if (! fast || loopLength <= 0)
        return false;

    const float sum = (shim + keep) + shim2;
    const float w1 = sum > 1e-6f ? shim / sum : 0.0f;
    const float w2 = sum > 1e-6f ? shim2 / sum : 0.0f;

    // The block path handles only exact octaves: each voice with a nonzero normalised weight needs
    // a ratio of exactly 2.0f, which 12 semitones gives.
    if (w1 > 1e-6f && semitoneRatio (semi) != 2.0f)
        return false;

    if (w2 > 1e-6f && semitoneRatio (semi2) != 2.0f)
        return false;

    const double fs = sampleRate;

    // The longest tap read (2 x win + size in samples, plus 64) must stay more than 16 samples
    // short of the loop length.
    if (! ((2.0 * win) * 0.001 * fs + (double) size * 0.001 * fs + 64.0 < (double) (loopLength - 16)))
        return false;

    // Every allpass delay must exceed segmentLength (32).
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < numAllpasses; ++s)
            if (allpassDelay[c][s] < 33)
                return false;

    // This holds for sample rates above 800 Hz.
    return controlInterval > 48.0;
}

void ShimmerNode::process (const juce::dsp::AudioBlock<float>& block)
{
    const int n = static_cast<int> (block.getNumSamples());
    const int ch = std::min (numChannels, static_cast<int> (block.getNumChannels()));

    // Before prepare(), or on an empty block, the block is left holding its input.
    if (n < 1 || ch < 1 || loopLength <= 0)
        return;

    if (fastPathApplies())
    {
        // A parameter change on the block path snaps the smoothers to their targets with no glide.
        if (paramsChanged)
        {
            snapControls();
            paramsChanged = false;
            fastRunning = false;
        }

        processFast (block, n, ch);
        return;
    }

    // processPerSample takes the channel count before n, the reverse of processFast.
    processPerSample (block, ch, n);
}

void ShimmerNode::processPerSample (const juce::dsp::AudioBlock<float>& block, int ch, int n) noexcept
{
    // Targets move once per block; the smoothers then glide one step per sample.
    setTargetsFromParams();
    fastRunning = false;
    updateLoopFilters (false);
    computeFollowerCoefficients();

    const double fs = sampleRate;
    const double crestFactor = std::pow (10.0, (double) crest / 20.0);
    const bool regulateOutput = ceil > 1e-4f;
    // The peak ceiling works only while the output regulator is on.
    const bool ceiling = crest > 0.0f && regulateOutput;
    const int L = loopLength;

    float* loop[2] = { loopBuffer.getWritePointer (0), loopBuffer.getWritePointer (1) };
    float* io[2] = { block.getChannelPointer (0), ch > 1 ? block.getChannelPointer (1) : nullptr };

    for (int t = 0; t < n; ++t)
    {
        for (auto& control : controls)
            control.step();

        const auto d = deriveFromControls();
        const double scatter = controls[scatterControl].current;
        // A grain lasts grain ms in samples, at least 64, so the grain phase moves by at most 1/64
        // per sample.
        const double grainIncrement = 1.0 / std::max ((double) controls[grainControl].current * 0.001 * fs, 64.0);
        const double increments[2] = { (1.0 - (double) controls[ratio1Control].current) / d.sweep,
                                       (1.0 - (double) controls[ratio2Control].current) / d.sweep };

        float windows[numHeads];
        VoiceStep voices[2];
        advanceEvents (ch, d.span, scatter, grainIncrement, increments, grainPhase, voices, windows);

        const float weights[2] = { d.w1, d.w2 };
        double gains[2][2];

        for (int j = 0; j < 2; ++j)
        {
            // fade turns the crossfade time into phase units. Win 700 ms and xfade 900 ms at 48
            // kHz give 43200 / 67200 = 0.64, clamped to 0.5, so the two taps of a voice overlap at
            // every phase.
            voices[j].fade = std::min (0.5, std::abs (increments[j]) * d.crossfade);
            gains[j][0] = shimmermath::tapGain (voices[j].p, weights[j], voices[j].fade);
            gains[j][1] = shimmermath::tapGain (voices[j].q, weights[j], voices[j].fade);
        }

        const double diffusion = controls[diffusionControl].current;
        double loopOut[2] = { 0.0, 0.0 };

        for (int k = 0; k < ch; ++k)
        {
            double sum = 0.0;

            if (d.wKeep > 1e-6f)
            {
                double heads = 0.0;

                // The heads use integer offsets, so they are read without interpolation.
                for (int i = 0; i < numHeads; ++i)
                    heads += (double) windows[i] * loop[k][shimmermath::wrapIndex ((int64_t) writePos - headOffset[k][i], L)];

                sum = d.wKeep * heads;
            }

            for (int j = 0; j < 2; ++j)
            {
                if (! (weights[j] > 1e-6f))
                    continue;

                double v = 0.0;

                // Each tap reads behind writePos by its random offset, plus 8, plus sweep x phase.
                // Taps with negligible gain are skipped.
                if (gains[j][0] > 1e-7)
                    v += gains[j][0] * readLoop (k, tapOffset[k][j][0] + 8 + d.sweep * voices[j].p);

                if (gains[j][1] > 1e-7)
                    v += gains[j][1] * readLoop (k, tapOffset[k][j][1] + 8 + d.sweep * voices[j].q);

                sum += weights[j] * v;
            }

            float y = static_cast<float> (sum);
            y = static_cast<float> (loopLowPass[k].step (y));
            y = static_cast<float> (loopHighPass[k].step (y));

            double yd = y;

            for (int s = 0; s < numAllpasses; ++s)
            {
                float* line = allpassBuffer.getWritePointer (k * numAllpasses + s);
                const int w = allpassPos[k][s];
                int r = w - allpassDelay[k][s];

                if (r < 0)
                    r += allpassLength;

                // Allpass stage: u = x + g x delayed is stored and delayed - g x u is output. With
                // g = 0 the stage is a pure delay of allpassDelay samples.
                const double delayed = line[r];
                const double u = delayed * diffusion + yd;
                line[w] = static_cast<float> (u);
                allpassPos[k][s] = (w + 1 == allpassLength) ? 0 : w + 1;
                yd = delayed - diffusion * u;
            }

            // A non-finite result is zeroed before it reaches the followers or the buffer.
            loopOut[k] = std::isfinite (yd) ? yd : 0.0;
        }

        double input[2] = { io[0][t], ch > 1 ? (double) io[1][t] : 0.0 };

        double meanIn = 0.0;
        for (int k = 0; k < ch; ++k)
            meanIn += std::abs (input[k]);
        meanIn /= ch;

        inLevel += (meanIn - inLevel) * inCoeff;
        if (! (inLevel > 0.0) || ! std::isfinite (inLevel))
            inLevel = 0.0;

        double gIn = 1.0;
        if (feed > 1e-4f)
        {
            // Full feed scales the input so its tracked level sits at 0.05, with the gain capped
            // at 100. For example, inLevel 0.2 gives 0.25, and with feed 0.5 the gain becomes
            // 0.25^0.5 = 0.5.
            gIn = 0.05 / std::max (0.0005, inLevel);
            if (feed < 0.999f)
                gIn = std::pow (gIn, (double) feed);
        }

        const double inj = injection (d.feedback);

        double base = 1.0, scale = 1.0;
        if (regulateOutput)
        {
            double meanOut = 0.0;
            for (int k = 0; k < ch; ++k)
                meanOut += std::abs (loopOut[k]);
            meanOut /= ch;

            outLevel += (meanOut - outLevel) * outCoeff;
            if (! (outLevel > 0.0) || ! std::isfinite (outLevel))
                outLevel = 0.0;

            // base steers the tracked loop level towards ceil and is capped at 100; hold below 1
            // softens it. With ceil 0.006 and outLevel 0.012, base is 0.5, and hold 0.7 turns it
            // into 0.5^0.7 = 0.62.
            base = (double) ceil / std::max (0.01 * ceil, outLevel);
            if (hold < 0.999f)
                base = std::pow (base, (double) hold);

            // scale never exceeds 1. While the loop is above ceil it lowers the feedback in
            // proportion, to 0.5 in the case above.
            scale = outLevel > ceil ? (double) ceil / outLevel : 1.0;
        }

        const double width = controls[widthControl].current;
        const double mixValue = controls[mixControl].current;
        const double outputGain = controls[gainControl].current;
        const double dryShare = 1.0f - controls[mixControl].current;
        double out[2] = { 0.0, 0.0 };
        double peak = 0.0;

        for (int k = 0; k < ch; ++k)
        {
            // In mono, other is the channel itself, so width has no effect.
            const double other = ch == 2 ? loopOut[1 - k] : loopOut[k];
            // An infinite input must not reach the soft limit, which would turn it into a
            // full-scale sample circulating in the loop; the block path drops it the same way.
            const double e = (width * other + loopOut[k] * (1.0 - width)) * d.feedback * scale + input[k] * gIn * inj;
            loop[k][writePos] = std::isfinite (e) ? static_cast<float> (shimmermath::softLimit (e)) : 0.0f;

            // Only the loop part is scaled by base and gain. With mix at 1 the dry share is 0, so
            // the input never reaches the output.
            double o = mixValue * loopOut[k] * base * outputGain + input[k] * dryShare;
            out[k] = std::isfinite (o) ? o : 0.0;
            peak = std::max (peak, std::abs (out[k]));
        }

        if (ceiling)
        {
            peakLevel += (peak - peakLevel) * (peak > peakLevel ? peakAttack : peakRelease);
            if (! (peakLevel > 0.0) || ! std::isfinite (peakLevel))
                peakLevel = 0.0;

            // The defaults give 0.006 x 2.51 x 12 = 0.181.
            const double limit = (double) ceil * crestFactor * outputGain;
            // Scaling uses the smoothed peak, not the instant one, so a fast transient can pass
            // partly before the final soft limit.
            if (peakLevel > limit)
                for (int k = 0; k < ch; ++k)
                    out[k] *= limit / peakLevel;
        }

        for (int k = 0; k < ch; ++k)
            io[k][t] = static_cast<float> (shimmermath::softLimit (out[k]));

        // A mono block on a stereo node copies channel 0's write into channel 1, so channel 1
        // holds the same content for later stereo blocks.
        if (ch == 1 && numChannels == 2)
            loop[1][writePos] = loop[0][writePos];

        // fillCount stops at L; drawOffset uses it to keep offsets inside what has been written.
        if (fillCount < L)
            fillCount += 1.0;

        // writePos advances only after all reads and the write, so every read in a sample lies
        // behind the slot being written.
        writePos = (writePos + 1 == L) ? 0 : writePos + 1;
    }
}

} // namespace lab

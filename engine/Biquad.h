#pragma once

namespace lab
{

/** One second-order section in transposed direct form II, coefficients normalised so a0 = 1.
    Coefficients and state are double; a default section passes the signal through. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = nb0; b1 = nb1; b2 = nb2; a1 = na1; a2 = na2;
    }

    void copyCoefficientsFrom (const Biquad& other) noexcept
    {
        setCoefficients (other.b0, other.b1, other.b2, other.a1, other.a2);
    }

    void resetState() noexcept { s1 = s2 = 0.0; }

    double step (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

/** Left and right sections with equal coefficients; each channel keeps its own state. */
struct StereoBiquad
{
    Biquad left, right;

    void setCoefficients (double b0, double b1, double b2, double a1, double a2) noexcept
    {
        left.setCoefficients (b0, b1, b2, a1, a2);
        right.setCoefficients (b0, b1, b2, a1, a2);
    }

    void resetState() noexcept
    {
        left.resetState();
        right.resetState();
    }

    /** Runs both channels in place with the left section's coefficients. */
    void process (float* l, float* r, int n) noexcept
    {
        right.copyCoefficientsFrom (left);

        for (int i = 0; i < n; ++i)
        {
            if (l != nullptr) l[i] = static_cast<float> (left.step (l[i]));
            if (r != nullptr) r[i] = static_cast<float> (right.step (r[i]));
        }
    }
};

} // namespace lab

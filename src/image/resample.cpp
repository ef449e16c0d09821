#include "image/resample.h"

#include "base/error.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace dravo::image {

namespace {

// The source pixels that make one target pixel along an axis, with their weights summing to 1.
struct Tap {
    int first = 0;
    std::vector<float> weights;
};

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x)
{
    return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double bicubic(double x)
{
    constexpr double a = -0.5;
    x = std::abs(x);
    if (x < 1.0)
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0)
        return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

double supportOf(Filter filter, double scale, double stretch)
{
    switch (filter) {
    case Filter::Lanczos3:
        return 3.0 * stretch;
    case Filter::Bicubic:
        return 2.0 * stretch;
    case Filter::Box:
        break;
    }
    return 0.5 * scale;
}

std::vector<Tap> taps(int from, int to, Filter filter)
{
    const double scale = static_cast<double>(from) / to;
    // On reduction the kernel is stretched by the factor; on enlargement it keeps its width.
    const double stretch = std::max(scale, 1.0);
    const double support = supportOf(filter, scale, stretch);
    std::vector<Tap> out(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(from, static_cast<int>(std::ceil(centre + support)));
        Tap& tap = out[static_cast<std::size_t>(i)];
        tap.first = lo;
        double total = 0.0;
        for (int j = lo; j < hi; ++j) {
            double w;
            if (filter == Filter::Lanczos3) {
                w = lanczos3((j + 0.5 - centre) / stretch);
            } else if (filter == Filter::Bicubic) {
                w = bicubic((j + 0.5 - centre) / stretch);
            } else {
                // Overlap of the source pixel [j, j + 1) with the target pixel's area.
                w = std::min<double>(j + 1, centre + support) -
                    std::max<double>(j, centre - support);
                w = std::max(w, 0.0);
            }
            tap.weights.push_back(static_cast<float>(w));
            total += w;
        }
        if (tap.weights.empty() || total == 0.0) {
            // An enlarging box whose area falls between centres: the nearest source pixel.
            tap.first = std::clamp(static_cast<int>(centre), 0, from - 1);
            tap.weights.assign(1, 1.0f);
            continue;
        }
        for (float& w : tap.weights)
            w = static_cast<float>(w / total);
    }
    return out;
}

std::uint8_t toByte(float v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Raster resize(const Raster& source, int width, int height, Filter filter)
{
    if (source.mode() == PixelMode::One)
        throw base::ValueError("a one-bit picture cannot be resampled");
    if (source.width() == width && source.height() == height)
        return source;
    Raster target(width, height, source.mode());
    const int channels = source.channels();
    const std::vector<Tap> across = taps(source.width(), width, filter);
    const std::vector<Tap> down = taps(source.height(), height, filter);

    // Horizontal pass into floats, then the vertical pass into bytes.
    const std::size_t rowFloats = static_cast<std::size_t>(width) * channels;
    std::vector<float> middle(rowFloats * static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y) {
        const std::uint8_t* in = source.row(y);
        float* out = middle.data() + rowFloats * static_cast<std::size_t>(y);
        for (int x = 0; x < width; ++x) {
            const Tap& tap = across[static_cast<std::size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (std::size_t k = 0; k < tap.weights.size(); ++k)
                    sum += tap.weights[k] * in[(tap.first + static_cast<int>(k)) * channels + c];
                out[x * channels + c] = sum;
            }
        }
    }
    std::vector<float> sums(rowFloats);
    for (int y = 0; y < height; ++y) {
        const Tap& tap = down[static_cast<std::size_t>(y)];
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const float w = tap.weights[k];
            const float* in = middle.data() +
                              rowFloats * static_cast<std::size_t>(tap.first + static_cast<int>(k));
            for (std::size_t i = 0; i < rowFloats; ++i)
                sums[i] += w * in[i];
        }
        std::uint8_t* out = target.row(y);
        for (std::size_t i = 0; i < rowFloats; ++i)
            out[i] = toByte(sums[i]);
    }
    return target;
}

} // namespace dravo::image

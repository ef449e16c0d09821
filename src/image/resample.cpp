#include "image/resample.h"

#include "base/error.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

// Rounded half away from zero, as lround does: v + 0.5 is exact in double for any float here.
std::uint8_t toByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(static_cast<double>(v) + 0.5);
}

// A pixel's four channels as one vector.
using Pixel = float __attribute__((vector_size(16)));
using Bytes = std::uint8_t __attribute__((vector_size(4)));
constexpr std::size_t kLanes = 4;

Pixel pixelAt(const float* p)
{
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The sum of one target pixel of a row of four-channel floats, from tap `k` on, into `out`.
void finishPixel(const float* row, const Tap& tap, std::size_t k, Pixel sum, float* out)
{
    const float* p = row + (static_cast<std::size_t>(tap.first) + k) * 4;
    for (; k < tap.weights.size(); ++k, p += 4)
        sum += tap.weights[k] * pixelAt(p);
    std::memcpy(out, &sum, sizeof sum);
}

// Four neighbouring target pixels: their sums do not wait for each other.
void sumFourPixels(const float* row, const Tap* t, float* out)
{
    const std::size_t shortest = std::min(
        {t[0].weights.size(), t[1].weights.size(), t[2].weights.size(), t[3].weights.size()});
    const float* p0 = row + static_cast<std::size_t>(t[0].first) * 4;
    const float* p1 = row + static_cast<std::size_t>(t[1].first) * 4;
    const float* p2 = row + static_cast<std::size_t>(t[2].first) * 4;
    const float* p3 = row + static_cast<std::size_t>(t[3].first) * 4;
    const float *w0 = t[0].weights.data(), *w1 = t[1].weights.data(), *w2 = t[2].weights.data(),
                *w3 = t[3].weights.data();
    Pixel s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (std::size_t k = 0; k < shortest; ++k) {
        s0 += w0[k] * pixelAt(p0 + 4 * k);
        s1 += w1[k] * pixelAt(p1 + 4 * k);
        s2 += w2[k] * pixelAt(p2 + 4 * k);
        s3 += w3[k] * pixelAt(p3 + 4 * k);
    }
    finishPixel(row, t[0], shortest, s0, out);
    finishPixel(row, t[1], shortest, s1, out + 4);
    finishPixel(row, t[2], shortest, s2, out + 8);
    finishPixel(row, t[3], shortest, s3, out + 12);
}

// The horizontal pass of one source row into floats. Every sum of the resampler adds its taps
// in order, whichever loop makes it, so a picture comes out the same bytes on every way.
void reduceRow(const std::uint8_t* in, int sourceWidth, int channels,
               const std::vector<Tap>& across, std::vector<float>& samples, float* out)
{
    const std::size_t count = static_cast<std::size_t>(sourceWidth) * channels;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Bytes four;
        std::memcpy(&four, in + i, sizeof four);
        const Pixel v = __builtin_convertvector(four, Pixel);
        std::memcpy(&samples[i], &v, sizeof v);
    }
    for (; i < count; ++i)
        samples[i] = in[i];
    const float* row = samples.data();
    if (channels == 4) {
        const std::size_t groups = across.size() / kLanes * kLanes;
        for (std::size_t x = 0; x < groups; x += kLanes, out += 4 * kLanes)
            sumFourPixels(row, &across[x], out);
        for (std::size_t x = groups; x < across.size(); ++x, out += 4)
            finishPixel(row, across[x], 0, Pixel{}, out);
        return;
    }
    for (const Tap& tap : across) {
        for (int c = 0; c < channels; ++c) {
            float sum = 0.0f;
            const float* p = row + static_cast<std::size_t>(tap.first) * channels + c;
            for (const float w : tap.weights) {
                sum += w * *p;
                p += channels;
            }
            *out++ = sum;
        }
    }
}

// The vertical pass of one target row: each sum adds its source rows in order, four
// neighbouring sums at once.
void reduceColumns(const float* middle, std::size_t rowFloats, const Tap& tap, std::uint8_t* out)
{
    const float* first = middle + rowFloats * static_cast<std::size_t>(tap.first);
    const std::size_t rows = tap.weights.size();
    std::size_t i = 0;
    // Sixteen sums at a time, as four vectors that do not wait for each other.
    for (; i + 16 <= rowFloats; i += 16) {
        Pixel s0 = {}, s1 = {}, s2 = {}, s3 = {};
        const float* p = first + i;
        for (std::size_t k = 0; k < rows; ++k, p += rowFloats) {
            const float w = tap.weights[k];
            s0 += w * pixelAt(p);
            s1 += w * pixelAt(p + 4);
            s2 += w * pixelAt(p + 8);
            s3 += w * pixelAt(p + 12);
        }
        for (int c = 0; c < 4; ++c) {
            out[i + static_cast<std::size_t>(c)] = toByte(s0[c]);
            out[i + 4 + static_cast<std::size_t>(c)] = toByte(s1[c]);
            out[i + 8 + static_cast<std::size_t>(c)] = toByte(s2[c]);
            out[i + 12 + static_cast<std::size_t>(c)] = toByte(s3[c]);
        }
    }
    for (; i + 4 <= rowFloats; i += 4) {
        Pixel sum = {};
        const float* p = first + i;
        for (std::size_t k = 0; k < rows; ++k, p += rowFloats)
            sum += tap.weights[k] * pixelAt(p);
        for (int c = 0; c < 4; ++c)
            out[i + static_cast<std::size_t>(c)] = toByte(sum[c]);
    }
    for (; i < rowFloats; ++i) {
        float sum = 0.0f;
        const float* p = first + i;
        for (std::size_t k = 0; k < rows; ++k, p += rowFloats)
            sum += tap.weights[k] * *p;
        out[i] = toByte(sum);
    }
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

    // Horizontal pass into floats, then the vertical pass into bytes. Every float of the
    // middle picture is written before it is read.
    const std::size_t rowFloats = static_cast<std::size_t>(width) * channels;
    const std::unique_ptr<float[]> middle(
        new float[rowFloats * static_cast<std::size_t>(source.height())]);
    std::vector<float> samples(static_cast<std::size_t>(source.width()) * channels);
    for (int y = 0; y < source.height(); ++y)
        reduceRow(source.row(y), source.width(), channels, across, samples,
                  middle.get() + rowFloats * static_cast<std::size_t>(y));
    for (int y = 0; y < height; ++y)
        reduceColumns(middle.get(), rowFloats, down[static_cast<std::size_t>(y)], target.row(y));
    return target;
}

} // namespace dravo::image

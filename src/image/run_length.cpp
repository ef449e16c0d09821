#include "image/run_length.h"

#include "base/error.h"
#include "base/format.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace dravo::image {

namespace {

constexpr int kMaxSide = 65535;
constexpr int kFirstRunMax = 127; // the first byte of a row stays below every repeat marker
constexpr int kRunMax = 255;
constexpr int kMaxGroup = 128; // marker 0x80; 0xFF is never one
constexpr int kWhiteAbove = 128;

void put(std::ostream& out, std::string_view bytes)
{
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw base::SystemError("the run-length output cannot be written");
}

void putMarker(std::ostream& out, int rows)
{
    const char marker = static_cast<char>(rll::encodeSigned(-rows));
    put(out, std::string_view(&marker, 1));
}

/// The run bytes of one row, from its rightmost pixel to its leftmost.
std::string codeRow(std::span<const std::uint16_t> row)
{
    std::string line;
    bool white = true;
    int count = 0;
    int maxCount = kFirstRunMax;
    const auto append = [&line](int v) { line.push_back(static_cast<char>(rll::encode(v))); };
    for (auto pixel = row.rbegin(); pixel != row.rend(); ++pixel) {
        const bool isWhite = *pixel > kWhiteAbove;
        if (isWhite == white) {
            if (++count > maxCount) {
                // A run too long for a byte goes on after a run of 0 of the other colour.
                append(maxCount);
                append(0);
                count = 1;
                maxCount = kRunMax;
            }
        } else {
            append(count);
            count = 1;
            white = isWhite;
            maxCount = kRunMax;
        }
    }
    if (count != 0) {
        if (white && count > kFirstRunMax) {
            append(kFirstRunMax);
            append(0);
            append(count - kFirstRunMax);
        } else {
            append(count);
        }
    }
    if (!white)
        append(0); // every row ends white
    return line;
}

/// The rows still to be written: one row's bytes and how many equal rows it stands for.
struct PendingGroup {
    std::optional<std::string> line;
    int rows = 0;

    void write(std::ostream& out) const
    {
        if (rows > 1)
            putMarker(out, rows);
        if (line)
            put(out, *line);
        if (rows > 1)
            putMarker(out, rows);
    }
};

std::string header(int width, int height)
{
    const auto byte = [](int v) { return static_cast<char>(rll::encode(v)); };
    return {
        '@', byte(2), byte(width >> 8), byte(width & 0xFF), byte(height >> 8), byte(height & 0xFF)};
}

} // namespace

namespace rll {

std::uint8_t encode(int c)
{
    if (c < 0 || c > 255)
        throw base::ValueError(base::format("{} does not fit a byte", c));
    return static_cast<std::uint8_t>(c);
}

std::uint8_t encodeSigned(int c)
{
    if (c < -256 || c > 255)
        throw base::ValueError(base::format("{} does not fit a signed byte", c));
    return static_cast<std::uint8_t>(c < 0 ? 256 + c : c);
}

} // namespace rll

void Image2Rll(const PixelValues& picture, std::ostream& out)
{
    const int width = picture.width, height = picture.height;
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        throw base::ValueError(base::format(
            "a picture of {} x {} pixels does not fit a run-length header", width, height));
    put(out, header(width, height));
    if (width == 0 || height == 0) {
        // Rows without pixels are coded empty, so they all form groups of equal rows.
        for (int left = height; left > 0; left -= kMaxGroup)
            PendingGroup{std::string(), std::min(left, kMaxGroup)}.write(out);
        return;
    }
    if (picture.channels != 1)
        throw base::ValueError("a colour picture has no black and white to code");
    if (picture.values.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw base::ValueError("the picture's numbers do not match its size");

    const std::span<const std::uint16_t> values(picture.values);
    PendingGroup pending;
    std::span<const std::uint16_t> lastRaw;
    for (int y = height - 1; y >= 0; --y) {
        const auto raw = values.subspan(static_cast<std::size_t>(y) * width, width);
        // Equal numbers need no coding; otherwise equal run bytes make a repeat as well.
        bool repeats = !lastRaw.empty() && std::equal(raw.begin(), raw.end(), lastRaw.begin());
        std::string line;
        if (!repeats) {
            line = codeRow(raw);
            repeats = pending.line && line == *pending.line;
        }
        if (repeats) {
            if (++pending.rows > kMaxGroup) {
                pending.rows = kMaxGroup;
                pending.write(out);
                pending.rows = 1;
            }
            continue;
        }
        lastRaw = raw;
        pending.write(out);
        pending = {std::move(line), 1};
    }
    pending.write(out);
}

void Image2Rll(const Raster& picture, std::ostream& out)
{
    Image2Rll(pixelValues(picture), out);
}

void RllConvert(const std::string& inName, const std::string& outName)
{
    std::ifstream in(inName, std::ios::binary);
    if (!in)
        throw base::SystemError(base::format("cannot open {}: {}", inName, std::strerror(errno)));
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw base::SystemError(base::format("cannot read {}", inName));
    // Data of no picture format makes no output; a picture that then cannot be decoded leaves
    // its output empty, as a picture that opens always gets one.
    if (!isPixelImage(data))
        throw base::ValueError("not an image of PNG, GIF, BMP or JPEG");

    std::ofstream out(outName, std::ios::binary | std::ios::trunc);
    if (!out)
        throw base::SystemError(
            base::format("cannot create {}: {}", outName, std::strerror(errno)));
    Image2Rll(openPixelValues(data), out); // the stream closes on every way out
    out.close();
    if (!out)
        throw base::SystemError(base::format("cannot write {}", outName));
}

int runRllConverter(int argc, char** argv)
{
    CLI::App cli("PRBUF converter");
    std::string inImage, outFile;
    cli.add_option("inImage", inImage, "Input image file")->required();
    cli.add_option("outFile", outFile, "Output file")->required();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << e.what() << "\n" << cli.help();
        return 2;
    }
    try {
        RllConvert(inImage, outFile);
    } catch (const std::exception& e) {
        std::cerr << "PRBUF converter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dravo::image

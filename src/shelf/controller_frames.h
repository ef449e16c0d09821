#pragma once

#include "image/raster.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::shelf {

/// Tag addresses of the test controller: 0 to FFFFFF, six hexadecimal digits on the wire.
using TargetList = std::vector<std::uint32_t>;

/// A target as typed: hexadecimal digits of either case, "0x" allowed in front. ValueError
/// for anything else, RangeError beyond FFFFFF, which the frames cannot carry.
std::uint32_t parseTarget(std::string_view text);

/// "@", the message's length as six upper-case hexadecimal digits, the message.
std::string envelope(std::string_view message);

/// The message that opens the transfer to a target group (302 characters).
std::string startMessage(const TargetList& group);
/// The message that closes it (294 characters).
std::string endMessage(const TargetList& group);

/// The targets in ascending order, cut into groups whose span is at most FFFF.
std::vector<TargetList> targetGroups(const TargetList& targets);
/// A group's targets in ascending order, two to an image message, the last one alone when
/// their number is odd.
std::vector<TargetList> imagePairs(const TargetList& group);

/// The tag bitmap of a picture as the image messages carry it: grey, brought to 232 x 88,
/// inverted and dithered (Floyd-Steinberg) so that dark parts are 1 bits; 29 bytes a row, as
/// lower-case hexadecimal, followed by 108 zeros (5,212 characters). ValueError for an empty
/// picture.
std::string bitmapText(const image::Raster& picture);

/// The image message for one or two targets (in any order), each carrying `bitmap` (the text
/// of `bitmapText`) in 239 numbered blocks.
std::string imageMessage(const TargetList& targets, const std::string& bitmap);

/// The bitmap command of a one-bit picture drawn elsewhere: its place (`x`, `y`), its last
/// row and column, and its rows as upper-case hexadecimal, a 1 bit being a set pixel.
std::string bitmapCommand(int x, int y, const image::Raster& oneBit);

} // namespace dravo::shelf

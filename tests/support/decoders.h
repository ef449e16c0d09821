#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravo::testing {

/// What a decoder program prints for one image, with the program's exit status.
struct Decoded {
    int status = -1;
    std::string output;
};

/// Runs `argv` (no shell) and collects its standard output. A program that cannot be started
/// is a test failure, never a skip: status 127 and the reason in `output`.
Decoded runProgram(const std::vector<std::string>& argv);

/// zbar's reading of an image: a "TYPE:data" line for each symbol found.
Decoded zbar(const std::string& path);

/// ZXing's reading of an image that holds one symbol of `format` ("EAN-13", "DataBar"):
/// "Name: value" lines, among them "Text" and "Identifier" (the symbology identifier).
Decoded zxing(const std::string& path, std::string_view format);

/// The value of a "Name: value" line of ZXing's output, quotes around text dropped; "(no NAME)"
/// when the line is missing.
std::string zxingField(const std::string& output, std::string_view name);

} // namespace dravo::testing

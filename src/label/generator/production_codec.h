#pragma once

#include "label/generator/production.h"

#include <string>
#include <string_view>

namespace dravo::label {

/// The byte form in which productions travel to a label worker process and back. Every text
/// is kept byte for byte (job data is any bytes), numbers keep their kind and exact value,
/// and objects keep the order of their members. Both ends are the same program, so the form
/// carries no version.
std::string encodeArgs(const ProduceArgs& args);
/// ValueError for bytes that `encodeArgs` did not make.
ProduceArgs decodeArgs(std::string_view bytes);

std::string encodeResult(const ProduceResult& result);
/// ValueError for bytes that `encodeResult` did not make.
ProduceResult decodeResult(std::string_view bytes);

} // namespace dravo::label

#pragma once

namespace dravo::base {

/// The version of this build, shown at start and written into every PDF's metadata.
inline constexpr const char* kBuildVersion = "1.12.0441";

} // namespace dravo::base

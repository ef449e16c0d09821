#pragma once

namespace dravo::base {
class Registry;
}

namespace dravo::shelf {

/// Enters the shelf-label pages and services: "esl.*" (stations, bindings, problems, the
/// hand-over task, the fetch test) and "virtual.*" (virtual tags and their tag service).
void registerHandlers(base::Registry& registry);

} // namespace dravo::shelf

#pragma once

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "base/zip_writer.h"

#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

/// A package of one label design "d" whose content is `code`, with `digest` as its sha1
/// (its true one when empty) and the members `extra` besides.
inline std::string onePackage(const std::string& code, std::string digest = "",
                              const std::vector<std::pair<std::string, std::string>>& extra = {},
                              std::string file = "d.tmd")
{
    if (digest.empty())
        digest = base::toHex(base::sha1(code));
    base::Json manifest = base::parseJson(R"({"main": "d", "resources": [{"id": "d",
        "type": "Design", "parentDesign": "", "isParent": false,
        "meta": {"name": "D", "description": "one"}}]})");
    manifest.at("resources")[0]["file"] = file;
    manifest.at("resources")[0]["sha1"] = digest;
    base::ZipWriter zip;
    zip.add("manifest.json", base::toJson(manifest));
    zip.add(file, code);
    for (const auto& [name, content] : extra)
        zip.add(name, content);
    return zip.finish();
}

} // namespace dravo::testing

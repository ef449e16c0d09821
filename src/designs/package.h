#pragma once

#include "base/json.h"
#include "designs/design_list_producer.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}
namespace dravo::web {
class Services;
}
namespace dravo::records {
struct Design;
}

namespace dravo::designs {

/// A design package is a zip archive: "manifest.json" holds {"main": id, "resources": [{"id",
/// "type", "file", "sha1", "parentDesign", "isParent", "meta"}, ...]} and every resource's
/// content is the member named by its `file` (its id and extension). `sha1` is the content's
/// digest in lower-case hexadecimal, `meta` the record's description (`getDesignMeta`).
inline constexpr std::string_view kManifestName = "manifest.json";

/// The bounds an imported archive must keep: a package that passes them is refused before
/// anything is unpacked beyond them.
struct PackageLimits {
    std::size_t maxMembers = 10000;
    std::size_t maxManifest = std::size_t(16) << 20;
    std::size_t maxMember = std::size_t(64) << 20;
    std::size_t maxTotal = std::size_t(512) << 20;
    /// The values the manifest may hold: a resource's entry holds 15 and its meta may grow,
    /// so 32 for each member the archive may have. Read, a value takes some 40 bytes or more
    /// however short its text, and a manifest of 16 MiB deflates to a few KiB.
    std::size_t maxManifestValues = 32 * 10000;
};

/// Collects the resources a dependency walk reaches into a package. Each resource is read from
/// the store as it is reported; one that has no record or no readable content is refused with
/// an error, which the walk logs and passes over.
class PackageWriter : public ResourceTarget {
public:
    explicit PackageWriter(const web::Services& services) : services_(services) {}

    void writeResource(const std::string& id, const base::Json& info,
                       const std::string& extension) override;
    /// The record's own extension.
    std::string getExtension(const std::string& id) override;

    /// The zip archive of what was collected, with `mainId` as "main".
    std::string finish(const std::string& mainId);
    std::size_t size() const { return resources_.size(); }

private:
    const web::Services& services_;
    std::vector<base::Json> resources_;
    std::vector<std::pair<std::string, std::string>> members_;
};

/// Who asks for a package. A package holds only what its reader may read anyway: whatever a
/// design names by id (anyone who knows an id may read that resource), but of a folder only
/// what the folder's list shows the reader, that is their own records, or everything for an
/// Admin.
struct PackageReader {
    std::string userId;
    bool admin = false;

    bool mayList(const records::Design& design) const;
};

/// The package of design `id` for `reader`: a label design with everything it depends on, or a
/// folder with everything below it that the reader may list, and their dependencies; what is
/// left out is logged. KeyError when there is no such record or nothing of it could be read.
std::string exportPackage(const web::Services& services, const std::string& id,
                          const PackageReader& reader);

/// What an import did.
struct ImportResult {
    /// The new id of the package's main resource.
    std::string main;
    /// The new id of every imported resource, by its id in the package.
    std::map<std::string, std::string> ids;
    /// Resources left out, each with the reason.
    std::vector<std::string> skipped;

    base::Json toJson() const;
};

/// Imports the package `zip` for `userId`, who owns every imported resource. Each resource
/// gets a new id, the main one `target` when that is not empty; ids of the package are
/// replaced by the new ones in `parentDesign` and wherever a whole text or member name of a
/// description equals one, and a parent outside the package becomes the top level. A member
/// whose content does not match its digest, or a graphic, font or data file that its upload
/// check would refuse, is left out and logged. Imported label designs get their previews
/// queued in the turns of `group` (`previewGroup`), none for `userId`'s own.
///
/// Members are read by name into memory; nothing is unpacked to a file. ValueError, with
/// nothing stored, for anything but a sound package within `limits`: no zip archive, no or a
/// bad manifest, a missing or damaged member, a main resource that would be left out, or
/// `target` already in use.
ImportResult importPackage(const web::Services& services, const std::string& target,
                           std::string_view zip, const std::string& userId,
                           const PackageLimits& limits = {}, std::string_view group = {});

/// Reads and checks the package `zip` as `importPackage` does, storing nothing: ValueError with
/// the reason for a package that it would refuse.
void checkPackage(const base::Config& config, std::string_view zip,
                  const PackageLimits& limits = {});

/// The check of a package that costs no more than its directory and its manifest: the archive
/// opens, its directory is sound, its manifest is within `limits.maxManifest` and lists sound
/// resources, and every member it names is there. No other member is unpacked, so that a
/// package of any size is checked in little memory and time; what only reading the members
/// finds (digests, contents, their bounds) is left to `checkPackage` and the import.
/// ValueError with the reason, as `importPackage` gives it, for anything else.
void checkPackageDirectory(std::string_view zip, const PackageLimits& limits = {});

/// Replaces every text of `value`, element, member value or member name, that equals a key
/// of `ids` by its value.
void replaceIds(base::Json& value, const std::map<std::string, std::string>& ids);

} // namespace dravo::designs

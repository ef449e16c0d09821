#pragma once

#include "label/description/json_label.h"
#include "label/description/shelf_records.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::label {

/// The job label of designs whose labels go to electronic shelf labels. With the design's
/// indirect reference ("#Label" `label_indirect_reference` "YES") each record becomes one
/// label per tag bound to its address among the bindings of the job's user and the user's
/// groups; otherwise each record with an address becomes one label addressed directly. Every
/// label's metadata names its address, tag, base station and colour space, and the tag's
/// display size and colours are stored into the record before it is drawn ("$xSize",
/// "$ySize", "$colors"). No separator design is drawn.
///
/// When the job ends, the base stations of the job's owners and the job metadata go as one
/// JSON text, zlib-compressed and in Base64, into the PDF's keywords. The stations' client
/// secrets and refresh tokens are never among them: a downloaded PDF carries no credential,
/// so those members are written empty.
///
/// Used like `JsonLabel`; `shelf` is needed as soon as a record uses tag bindings.
class EslLabel : public JsonLabel {
public:
    using JsonLabel::JsonLabel;

    /// What a job needs to reach one base station, under its id; the first entry, without an
    /// id, stands for no station and is all empty.
    using StationMap = std::vector<std::pair<std::optional<std::string>, ShelfStation>>;

    /// Gathers the base stations of the job's owners once per job label: the user's first,
    /// then each group's; a station met again is taken anew in its first place.
    void getStationMap();

    /// Turns one record into its labels; a record without an address gives none.
    void parse(ValueSource& parms) override;

    void jobHeader() override {}
    /// Writes the station map and the job metadata into the document's keywords.
    void jobTrailer() override;
    void itemHeader() override {}
    void itemTrailer() override {}
    void pageHeader() override {}
    void pageTrailer() override {}

    /// The keywords text as `jobTrailer` writes it.
    std::string keywords() const;

    /// Absent until the first record that uses tag bindings.
    std::optional<StationMap> stationMap;

private:
    void labelForTag(const std::string& address, const ShelfBinding& binding);
    void directLabel(const std::string& address);
};

} // namespace dravo::label

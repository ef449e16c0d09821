#pragma once

#include "base/error.h"
#include "base/json.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::designs {

/// An upload that its check turned down. The message is the text that the upload frame shows
/// (translated there), one of the `kInvalid...` texts below.
class UploadRefused : public base::ValueError {
public:
    using base::ValueError::ValueError;
};

inline constexpr const char* kInvalidFont = "Invalid TT Font (only TTF supported)";
inline constexpr const char* kUnsupportedImage = "Unsupported image format";
inline constexpr const char* kInvalidImage =
    "Invalid Image (only PNG, JPEG, GIF, PNG and SVG supported)";
inline constexpr const char* kEmptyData =
    "Empty or unsupported file (only XML, JSON, CSV, XLS, XLSX and ODS supported)";
inline constexpr const char* kUnsupportedData =
    "Unsupported data format (only XML, JSON, CSV, XLS, XLSX and ODS supported)";
inline constexpr const char* kInvalidPackage =
    "Invalid design package (only a zip exported from a design list supported)";
/// The refusal for now of an upload whose check found no turn within `kCheckTurnWait`.
inline constexpr const char* kChecksBusy =
    "The server is checking other uploads. Try again in a moment.";
/// How long a check waits for its turn.
inline constexpr std::chrono::seconds kCheckTurnWait{10};

/// A turn of the checks that open a whole file, held for its life: one at a time in the process,
/// so that what many of them hold together is what one of them holds. Someone who waits for an
/// answer waits at most `kCheckTurnWait` for the turn, else BusyError with `kChecksBusy` is
/// thrown; with `Wait::untilFree`, for queued work that must not be lost, it waits as long as it
/// takes. Any thread may take one; a thread never takes a second while it holds one.
class CheckTurn {
public:
    enum class Wait { bounded, untilFree };
    explicit CheckTurn(Wait wait = Wait::bounded);
    CheckTurn(const CheckTurn&) = delete;
    CheckTurn& operator=(const CheckTurn&) = delete;

private:
    std::unique_lock<std::timed_mutex> lock_;
};

/// What a passed check learnt of the content.
struct CheckedUpload {
    /// The extension to store with the record, with its leading dot, or "".
    std::string extension;
    /// For a data file: the structure description of the analysis.
    std::optional<base::Json> structure;
};

/// The content check of an upload of kind `kind` (the `status` the record will have):
/// - "Font": accepted only when the font loader that embeds fonts in PDFs loads it and it has
///   TrueType outlines; CFF outlines are refused. Extension ".ttf".
/// - "Graphic": the image format told from the content (`imageFormat`): JPEG, GIF, BMP, ICO,
///   PNG and SVG pass with their extension; another recognised format is "Unsupported image
///   format"; anything unreadable is the invalid image message.
/// - "Data": the structure analysis; content that only the fallback answers for is refused as
///   an empty or unsupported file, a failing analysis as an unsupported data format.
/// - "Package": the archive, its directory and its manifest as the import reads them
///   (`checkPackageDirectory`), with no member unpacked; the import checks the members.
///   Extension "".
/// - any other kind passes unchecked with extension "".
/// Throws `UploadRefused` with the message to show; logs the cause in the logger "design".
/// The checks of fonts, pictures and data files each take a `CheckTurn` with `wait`, since each
/// may hold what the content unpacks to. Any thread may call it.
CheckedUpload checkUpload(const base::Config& config, std::string_view kind,
                          std::string_view content,
                          CheckTurn::Wait wait = CheckTurn::Wait::bounded);

} // namespace dravo::designs

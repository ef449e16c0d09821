#pragma once

#include "designs/upload_check.h"
#include "designs/visitor_space.h"
#include "web/blob_handlers.h"
#include "web/identity.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravo::store {
struct BlobInfo;
}

namespace dravo::designs {

/// The longest success path an upload slot keeps: its kind, its user and the server's address
/// as the request named them. The slot keeps these twice, for up to `web.uploadSlotLifetime`;
/// the system's own pages ask for a few dozen bytes.
inline constexpr std::size_t kMaxSlotPathBytes = 2048;

/// What somebody refused a slot for too long a kind, user or server address learns
/// (translated).
inline constexpr std::string_view kSlotTooLongText =
    "The upload asks for too long a kind, user or server address; no upload slot was made.";

/// Whether a slot for `successPath` would keep more than `kMaxSlotPathBytes`; then it answers
/// 414 with `kSlotTooLongText` (`web::answerRefusal`, JSON when `json` holds) and makes nothing.
bool refuseLongSlot(const web::Services& services, const web::Request& request,
                    web::Response& response, std::string_view successPath, bool json = false);

/// "/upload": the two ends of an upload from the upload frame.
///
/// GET with `type` answers, as "text/javascript", {"url": an upload URL}: "/eeupload/KEY" of a
/// new upload slot that records the kind and the acting user (`forceIdentity`), or the user
/// named by `forUser` when a signed-in Admin asks. A slot for a temporary identity counts
/// against the visitors' open slots (`VisitorSpace::openSlot`): at their bound it is refused
/// with 503 and `Retry-After`. One whose kind, user and server address would pass
/// `kMaxSlotPathBytes` is refused for anybody (`refuseLongSlot`). A slot that nobody fills is
/// removed by the periodic pass once it is older than `web.uploadSlotLifetime`. GET with `id`
/// answers the completion script that calls the parent page's `UploadComplete` with the id.
///
/// The upload check (`post`) runs on the request that filled the slot: it checks the content
/// by kind (`checkUpload`), then stores a new `Design` record of that kind for the slot's user,
/// or, with the form field `designid`, puts the content in place of that record's own. It
/// answers with a redirect to "/upload?id=ID", the reload script after a replacement, or a
/// redirect to "/uploadError?error=MESSAGE". A refused upload leaves nothing behind: its blob
/// and slot are removed and no record changes. A POST to "/upload" itself fills no slot and is
/// answered 400.
class UploadHandler : public web::BlobstoreUploadHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;

    /// The signed-in user, looked up once per request.
    std::optional<web::SignedInUser> signedInUser();
    /// `checkUpload` of an upload's content, read back from the store. Throws UploadRefused.
    virtual CheckedUpload checkContent(const store::BlobInfo& upload, std::string_view kind);

    /// What the received file was charged to the visitors' sum before it was stored; kept with
    /// the record that names it, given back when the upload is refused.
    VisitorSpace::Charge prepaid_;

private:
    /// The check of one filled slot. Gives the error message, or nothing on success.
    std::optional<std::string> check(const store::BlobInfo& upload, const std::string& id,
                                     const std::string& designId);
    /// Puts the checked content in place of the content of `designId`'s record.
    std::optional<std::string> replace(const store::BlobInfo& upload, const std::string& designId);

    bool userLooked_ = false;
    std::optional<web::SignedInUser> user_;
};

/// "/eeupload/KEY": the upload receiver. Checks the form part `fileContent` by the kind that the
/// open upload slot KEY (one made by "/upload" that holds no content yet) recorded, before any
/// of it is stored, and charges a visitor's file to the visitors' sum (507 in words past their
/// budget, nothing stored and the slot still open). Then claims the slot and fills it with that
/// content, its file name `fileName` and the part's content type, all in one database block, so
/// that of two posts to one slot exactly one gets it; content that the check refused is not stored
/// and its slot is removed in that block. Then the upload check of `UploadHandler` answers on the
/// same request, with the kind and the owner that the slot recorded. A key that names no open slot
/// is 404 and changes nothing; a post without `fileContent` is 400 and leaves the slot open.
///
/// A slot made for a job file (its success path begins "/job?", `isJobUpload`) is filled with
/// the part `data` and its file name instead, and the request goes on to the handler of the
/// success path, with the success path's parameters set and the blob handed over as `data`.
class EeUploadHandler : public UploadHandler {
protected:
    void post(const web::RouteArgs& args) override;
    /// A post to a key that names no open slot is 404 before its body is read.
    void checkHead(const web::RouteArgs& args) override;
    bool takesBody(std::string_view method) const override { return method == "POST"; }
    std::vector<store::BlobInfo> uploads(const std::string& fieldName = "") override;
    /// What the check before the store found of the slot `blobKey_`.
    CheckedUpload checkContent(const store::BlobInfo& upload, std::string_view kind) override;

private:
    void handOn(const std::string& key, const std::string& successPath);

    std::string blobKey_;
    /// The slot as it was claimed, and the check of its content: the result, or the refusal.
    std::optional<store::BlobInfo> claimed_;
    std::variant<CheckedUpload, UploadRefused> checked_ = CheckedUpload{};
};

/// Whether an upload slot with `successPath` receives a job file for "/job".
bool isJobUpload(std::string_view successPath);

} // namespace dravo::designs

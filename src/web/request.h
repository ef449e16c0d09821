#pragma once

#include "net/http_message.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::web {

/// One part of a multipart/form-data body that carried a file.
struct UploadedFile {
    std::string field;    ///< the form field's name
    std::string fileName; ///< as the client sent it; never a path to use as it stands
    std::string contentType;
    /// A view into the body of the request that holds this file, valid as long as it (or a
    /// copy of it) lives: a large upload is never copied out of where it arrived.
    std::string_view data;
};

/// A parameter value that is not UTF-8, kept for the handlers that take bytes.
struct ByteValue {
    std::string name;
    std::string value;
    std::string what; ///< "a parameter value" or "a form value", for the refusal
};

/// A form value of a multipart body too large to copy (`kHeldValueBytes`): a view into the
/// body, like an uploaded file's data, which for such a size lies in the body's spool file, so
/// that a large form costs no more memory than a large upload.
struct HeldValue {
    std::string name;
    std::string_view value;
    bool utf8; ///< else only the handlers that take it as bytes read it
};

/// Form values of a multipart body larger than this stay where the body is and are not copied,
/// and so do all that follow once those copied come to `kCopiedFormBytes`: a body's values
/// never take more memory than a body that is held in memory.
inline constexpr std::size_t kHeldValueBytes = 1 << 20;
inline constexpr std::size_t kCopiedFormBytes = 4 << 20;

/// The decoded path of a request target in origin or absolute form, without query or fragment
/// ("/blob/k1/a b.pdf"). Throws ValueError for a target that is neither.
std::string decodedPath(std::string_view target);

/// A request as handlers see it: the path percent-decoded, the parameters of the query and of
/// a form body in that order (a name may repeat), cookies, uploaded files and the raw body.
class Request {
public:
    /// Parses `raw`. Throws ValueError for a target, form or multipart body that cannot be
    /// read, and for parameter names, values or file names that are not UTF-8 (the caller
    /// answers 400). The path itself may hold any bytes once decoded.
    explicit Request(net::HttpRequest raw);

    const std::string& method() const { return raw_.method; }
    /// The decoded path without the query ("/blob/k1/a b.pdf").
    const std::string& path() const { return path_; }
    /// The query string as sent, without "?".
    const std::string& queryString() const { return query_; }
    const net::HttpHeaders& headers() const { return raw_.headers; }
    /// The body as it arrived; a large one is a view into a file mapping that this request owns.
    std::string_view body() const { return raw_.body.view(); }
    const net::HttpRequest& raw() const { return raw_; }

    /// The first value of a parameter, or `fallback`. An uploaded file answers with its data
    /// when no text field of that name was sent.
    std::string get(std::string_view name, std::string_view fallback = "") const;
    std::optional<std::string> find(std::string_view name) const;
    /// The first value of a parameter as the client's bytes, whether or not they are UTF-8: a
    /// query or form value, else an uploaded file's data. Only for the parameters that the
    /// handler names in `byteParameters`; text parameters are read with `find`.
    std::optional<std::string> findBytes(std::string_view name) const;
    /// `findBytes` without a copy: a view of the same value, valid as long as the request
    /// lives, so that an uploaded archive of a gigabyte stays where it arrived (a spool file).
    std::optional<std::string_view> findBytesView(std::string_view name) const;
    /// Why the request must be refused with 400: a value that is not UTF-8 under a name other
    /// than `byteNames`. Nothing when every such value is one the handler takes as bytes.
    std::optional<std::string> refusal(const std::vector<std::string>& byteNames) const;
    /// Every value of a parameter: query values, then form values, then uploaded files' data.
    std::vector<std::string> getAll(std::string_view name) const;
    /// Parameter names in first-seen order, uploaded files' fields included.
    std::vector<std::string> arguments() const;
    /// The text parameters, query first, then form fields, in the order sent; without the form
    /// values that stay in the body (`HeldValue`), which `find` and `getAll` read.
    const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
    /// Sets a parameter as if it had been sent, replacing every value it had.
    void setParam(std::string name, std::string value);

    std::optional<std::string> cookie(std::string_view name) const;
    /// Forgets the cookies the request came with, header and all, so that it is served as to a
    /// browser that holds none.
    void dropCookies();
    const std::vector<UploadedFile>& files() const { return files_; }
    const UploadedFile* file(std::string_view field) const;
    /// Says that `part` of the body (an uploaded file's data, say) has been read and is not
    /// wanted again soon. For a body in a spool file its pages leave the process's memory and
    /// are read from the file again when next asked for; the bytes never change. Nothing for a
    /// body in memory or a view elsewhere. Safe while other views into the body are in use.
    void releaseBody(std::string_view part) const;

    /// "http" or "https".
    std::string scheme() const;
    /// The Host header, or the listener's address.
    std::string host() const;
    /// scheme://host, the origin this request came to.
    std::string origin() const;
    /// The full URL as the client asked for it; secrets in the query are not masked here.
    std::string url() const;
    const std::string& remoteAddress() const { return raw_.remoteAddress; }
    /// The client the request is from: behind a trusted proxy the one it forwards for, else
    /// `remoteAddress`.
    const std::string& clientAddress() const
    {
        return raw_.client.empty() ? raw_.remoteAddress : raw_.client;
    }
    /// This server's address on the connection.
    const std::string& localAddress() const { return raw_.localAddress; }
    /// Whether the application made this request itself (`Application::getResponse`): devices
    /// and tasks of this process, never a connection.
    bool inProcess() const { return raw_.inProcess; }

private:
    net::HttpRequest raw_;
    std::string path_;
    std::string query_;
    std::vector<std::pair<std::string, std::string>> params_;
    std::map<std::string, std::string, std::less<>> cookies_;
    std::vector<UploadedFile> files_;
    std::vector<ByteValue> bytes_;
    std::vector<HeldValue> held_;
};

/// The group of client addresses that one holder has, under which a bound per client counts
/// him: an IPv6 address stands for its /64 ("2001:db8:1:2::/64"), since one holder has a whole
/// /64 of them; an IPv4 address, also one that a listener for both kinds sees mapped into
/// IPv6, stands for itself ("192.0.2.7"). Any other text is its own group.
std::string addressGroup(std::string_view address);

} // namespace dravo::web

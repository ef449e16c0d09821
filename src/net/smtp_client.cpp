/*
 * Composes a mail as MIME text and hands it to an SMTP server through libcurl. `check` settles the
 * sender, refuses incomplete mails or settings and returns the composed text; `send` starts from
 * that text, so nothing touches the network for a mail that fails the check. `composeMail` tests
 * the header values before it writes any of them. The transfer pulls the text through
 * `readUpload`, and a failure of libcurl becomes a `SystemError`.
 */
#include "net/smtp_client.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("mail");
}

// A line break inside a value would end its header and turn the rest into further headers or body.
// The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal would
// end before it.
void requireHeaderValue(std::string_view what, std::string_view value)
{
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw base::ValueError("Mail " + std::string(what) + " holds a line break");
}

bool isAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

/// RFC 2047 encoded words for a header value beyond ASCII, short enough for one line each.
std::string headerText(std::string_view value)
{
    if (isAscii(value))
        return std::string(value);
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        // Whole UTF-8 sequences, at most 45 bytes (60 base64 characters) a word.
        std::size_t end = i;
        // 45 bytes make 60 base64 characters, and the 12 around them bring the word to 72, under
        // the 75 that RFC 2047 allows. If 44 bytes are taken and a two-byte character follows, 46
        // is too many, so that character starts the next word whole.
        while (end < value.size()) {
            std::size_t n = base::utf8SequenceLength(value.substr(end));
            // A length of 0 counts as one byte, or the loop would never advance.
            if (n == 0)
                n = 1;
            if (end + n - i > 45)
                break;
            end += n;
        }
        // The space after the break marks a continued header line. Mail readers drop white space
        // between adjacent encoded words, so the text joins up again.
        if (!out.empty())
            out += "\r\n ";
        out += "=?utf-8?b?" + base::base64Encode(value.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

/// Base64 in lines of 76 characters.
void appendBase64(std::string& out, std::string_view data)
{
    std::string encoded = base::base64Encode(data);
    // 100 characters give lines of 76 and 24, since `append` stops at the end of the string; empty
    // data gives no line.
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        out.append(encoded, i, 76);
        out += "\r\n";
    }
}

/// A quoted parameter value, with RFC 2231 form added when the name is not ASCII.
std::string fileNameParameter(std::string_view name, std::string_view fileName)
{
    std::string quoted;
    for (char c : fileName) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    // An ASCII name goes out quoted, so `a"b` becomes `name="a\"b"`. Any other name is sent in the
    // extended form alone, and `quoted` is not used.
    if (isAscii(fileName))
        return std::string(name) + "=\"" + quoted + "\"";
    return std::string(name) + "*=utf-8''" + base::percentEncode(fileName);
}

// Base64 keeps long lines and non-ASCII text within what any mail server carries. Its alphabet has
// no "-" or "_", so no line of content can look like a boundary.
void appendTextPart(std::string& out, std::string_view subtype, std::string_view text)
{
    out += "Content-Type: text/" + std::string(subtype) + "; charset=\"utf-8\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    appendBase64(out, text);
}

struct CurlHandle {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlList {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Upload {
    std::string_view data;
    std::size_t sent = 0;
};

// libcurl calls this until it returns 0, which happens once `sent` reaches the end of the data.
// `size * count` is the room in `buffer`.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* up = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, up->data.size() - up->sent);
    std::memcpy(buffer, up->data.data() + up->sent, n);
    up->sent += n;
    return n;
}

// Mails may be sent from several threads at once; `call_once` makes the others wait until the
// global set-up is done.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

MailSettings MailSettings::fromConfig(const base::Config& config)
{
    // `timeout` is not read from the configuration and keeps the default of `MailSettings`.
    MailSettings s;
    s.server = config.text("email.smtpServer");
    s.port = static_cast<int>(config.integer("email.smtpPort"));
    s.user = config.text("email.smtpUser");
    s.password = config.text("email.smtpPassword");
    s.sender = config.text("email.sender");
    s.requireAuthentication = config.flag("email.requireAuthentication");
    s.requireTransportSecurity = config.flag("email.requireTransportSecurity");
    return s;
}

bool isEmailValid(std::string_view address)
{
    return address.find('@') != std::string_view::npos;
}

// `Name <local@domain>` gives `local@domain`. The last pair of brackets counts, and without a pair
// in that order the whole text is taken, trimmed.
std::string envelopeAddress(std::string_view address)
{
    auto open = address.rfind('<');
    auto close = address.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return std::string(base::trim(address.substr(open + 1, close - open - 1)));
    return std::string(base::trim(address));
}

std::string composeMail(const MailMessage& message, std::string_view sender, base::DateTime date)
{
    requireHeaderValue("sender", sender);
    requireHeaderValue("subject", message.subject);
    requireHeaderValue("reply-to", message.replyTo);
    for (const std::string& to : message.to)
        requireHeaderValue("recipient", to);
    for (const MailAttachment& a : message.attachments) {
        requireHeaderValue("attachment name", a.fileName);
        requireHeaderValue("attachment type", a.contentType);
    }

    // The two boundaries must differ, because the alternative part is nested in the mixed one.
    const std::string mixed = "=_mixed_" + base::randomHex(12);
    const std::string alternative = "=_alt_" + base::randomHex(12);
    std::string domain = envelopeAddress(sender);
    // Without an "@", `find` gives `npos`, and adding 1 wraps it to 0, so the whole address serves
    // as the domain.
    domain = domain.substr(domain.find('@') + 1);

    std::string out;
    out += "From: " + std::string(sender) + "\r\n";
    out += "To: " + base::join(message.to, ", ") + "\r\n";
    out += "Subject: " + headerText(message.subject) + "\r\n";
    if (!message.replyTo.empty())
        out += "Reply-To: " + message.replyTo + "\r\n";
    // The offset is fixed text, so `date` must be in UTC.
    out += "Date: " + date.strftime("%a, %d %b %Y %H:%M:%S +0000") + "\r\n";
    out += "Message-ID: <" + base::uuid4() + "@" + (domain.empty() ? "dravo" : domain) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";

    out += "--" + mixed + "\r\n";
    if (message.html) {
        out += "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\r\n\r\n";
        out += "--" + alternative + "\r\n";
        // Plain text comes before HTML because mail readers show the last alternative that they
        // can display.
        appendTextPart(out, "plain", message.body);
        out += "--" + alternative + "\r\n";
        appendTextPart(out, "html", *message.html);
        out += "--" + alternative + "--\r\n";
    } else {
        appendTextPart(out, "plain", message.body);
    }
    for (const MailAttachment& a : message.attachments) {
        out += "--" + mixed + "\r\n";
        out += "Content-Type: " + a.contentType + "; " + fileNameParameter("name", a.fileName) +
               "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; " + fileNameParameter("filename", a.fileName) +
               "\r\n\r\n";
        appendBase64(out, a.content);
    }
    out += "--" + mixed + "--\r\n";
    return out;
}

std::string SmtpClient::check(const MailMessage& message) const
{
    const std::string sender = message.sender.empty() ? settings_.sender : message.sender;
    if (envelopeAddress(sender).empty())
        throw base::ValueError("Mail without a sender: set email.sender");
    if (message.to.empty())
        throw base::ValueError("Mail without a recipient");
    if (settings_.server.empty())
        throw base::ValueError("No mail server: set email.smtpServer");
    requireHeaderValue("server", settings_.server);
    return composeMail(message, sender);
}

void SmtpClient::send(const MailMessage& message) const
{
    const std::string sender = message.sender.empty() ? settings_.sender : message.sender;
    std::string text = check(message);

    initCurl();
    std::unique_ptr<CURL, CurlHandle> curl(curl_easy_init());
    if (!curl)
        throw base::SystemError("Cannot start a mail transfer");
    CURL* c = curl.get();
    // On port 465 TLS starts with the connection itself; on other ports the session opens in plain
    // text and can change to TLS later.
    const bool implicitTls = settings_.port == 465;
    const std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + settings_.server +
                            ":" + std::to_string(settings_.port);

    std::unique_ptr<curl_slist, CurlList> recipients;
    for (const std::string& to : message.to) {
        std::string rcpt = "<" + envelopeAddress(to) + ">";
        // On failure the old list is untouched and still owned by `recipients`. On success the
        // result is usually the same head pointer, so it must be released before `reset`, which
        // would otherwise free the list just extended.
        curl_slist* l = curl_slist_append(recipients.get(), rcpt.c_str());
        if (!l)
            throw base::SystemError("Out of memory for mail recipients");
        (void)recipients.release();
        recipients.reset(l);
    }
    const std::string from = "<" + envelopeAddress(sender) + ">";
    // `upload` only views `text`, and libcurl keeps bare pointers to `upload`, `error` and the
    // recipient list, so all of them must live until the transfer ends.
    Upload upload{text};
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    // Keeps libcurl from using signals for its time-outs, which would not suit a process that
    // sends from several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // libcurl reads this number as seconds, for the whole transfer and not just the connecting.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The transfer then fails if the server does not offer STARTTLS, instead of going on in plain
    // text.
    if (settings_.requireTransportSecurity && !implicitTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (settings_.requireAuthentication) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // libcurl may leave the buffer empty; the general text for the code is used then.
        std::string detail = error[0] ? error : curl_easy_strerror(rc);
        throw base::SystemError("Mail to " + url + " failed: " + detail);
    }
    log().info("Mail \"{}\" sent to {} recipient(s)", message.subject, message.to.size());
}

} // namespace dravo::net

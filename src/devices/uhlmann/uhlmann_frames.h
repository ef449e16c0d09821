#pragma once

#include <string>
#include <string_view>

namespace dravo::devices::uhlmann {

/// Ends every frame in both directions; nothing else delimits a message.
constexpr char CR = '\r';

/// The frames the adapter sends, written by hand because the line server reads them byte by
/// byte: one `MSG` element in UTF-8 without a declaration and without white space between
/// tags, the attributes `DEV`, `ID` and `TYPE` in this order in quotation marks, an empty
/// element as "<Name />", then CR. A CR inside a text or an attribute is written "&#13;", since
/// a raw one would end the frame early; a line feed stays as it is.

/// The login: `<MSG DEV=".." ID="1" TYPE="REQ"> </MSG>` and CR.
std::string loginFrame(std::string_view deviceId);

/// The answer to request `id`: the provisioning call's status in `ReturnCode` and its body in
/// `ReturnText`, then CR.
std::string answerFrame(std::string_view deviceId, std::string_view id, int status,
                        std::string_view body);

/// `text` escaped for element content: "&", "<", ">" and CR.
std::string escapeText(std::string_view text);
/// `text` escaped for an attribute value in quotation marks: as `escapeText`, and '"'.
std::string escapeAttribute(std::string_view text);

} // namespace dravo::devices::uhlmann

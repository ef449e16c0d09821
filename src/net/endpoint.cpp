/*
 * Parses a listen description in two steps: the text is cut into fields with the escapes removed,
 * then the fields are read from left to right. The first one sets the kind, which decides what
 * options are accepted. Anything unusable ends in an exception that quotes the whole description.
 */
#include "net/endpoint.h"

#include "base/error.h"
#include "base/text.h"

#include <vector>

namespace dravo::net {

namespace {

// Splits at unescaped colons and removes the escapes.
std::vector<std::string> splitFields(std::string_view text)
{
    // Starts with one empty field, so fields[0] exists even for an empty description.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size())
            fields.back() += text[++i];
        else if (text[i] == ':')
            fields.emplace_back();
        else
            fields.back() += text[i];
    }
    return fields;
}

[[noreturn]] void fail(std::string_view description, std::string_view why)
{
    throw base::ValueError("Bad endpoint description \"" + std::string(description) +
                           "\": " + std::string(why));
}

std::uint16_t parsePort(std::string_view description, std::string_view text)
{
    const auto port = base::parseInt(text);
    // The sign is checked on the text, because "-0" would pass the range check as a number.
    if (!port || *port < 0 || *port > 65535 || text.empty() || text[0] == '+' || text[0] == '-')
        fail(description, "the port must be a number from 0 to 65535");
    return static_cast<std::uint16_t>(*port);
}

} // namespace

Endpoint Endpoint::parse(std::string_view description)
{
    Endpoint endpoint;
    endpoint.description = std::string(description);
    const auto fields = splitFields(description);
    if (fields[0] == "tcp")
        endpoint.kind = Kind::Tcp;
    else if (fields[0] == "ssl")
        endpoint.kind = Kind::Ssl;
    else
        fail(description, "it must begin with \"tcp:\" or \"ssl:\"");

    bool havePort = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        const auto eq = field.find('=');
        // A field without "=" is the port wherever it stands, so "tcp:interface=::1" needs its
        // colons escaped or they would split the address.
        if (eq == std::string::npos) {
            if (havePort)
                fail(description, "\"" + field + "\" is not of the form name=value");
            endpoint.port = parsePort(description, field);
            havePort = true;
            continue;
        }
        const std::string name = field.substr(0, eq);
        // Only the first "=" separates, so a value may contain more of them.
        std::string value = field.substr(eq + 1);
        if (name == "interface") {
            endpoint.interface = std::move(value);
        } else if (name == "privateKey" && endpoint.secure()) {
            // For a tcp endpoint the key options fall through to the unknown option error.
            endpoint.privateKey = std::move(value);
        } else if (name == "certKey" && endpoint.secure()) {
            endpoint.certKey = std::move(value);
        } else {
            fail(description, "unknown option \"" + name + "\"");
        }
    }
    if (!havePort)
        fail(description, "no port");
    if (endpoint.secure()) {
        if (endpoint.privateKey.empty())
            fail(description, "an ssl endpoint needs privateKey=FILE");
        // Waits until all fields are read, so the order of the options does not matter.
        if (endpoint.certKey.empty())
            endpoint.certKey = endpoint.privateKey;
    }
    return endpoint;
}

} // namespace dravo::net

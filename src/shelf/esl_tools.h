#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dravo::shelf {

/// "ESL Sender": dravo-eslsend [--sender PROGRAM] [--senderArg ARG] [--defaultBase BASE]
/// IN.pdf OUT.pdf. Sends the labels of one job PDF; OUT.pdf then holds the undelivered pages,
/// or is removed when every label was delivered. The exit status does not tell which.
int eslSendMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// "ESL Converter": dravo-eslconvert [--base BASE] [--response FILE] IN.pdf OUT.json. Writes
/// the request that the sender program would get for a job PDF, every label drawn at 232 x 88,
/// and on request a sample response that answers every tag "OK"; runs nothing.
int eslConvertMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace dravo::shelf

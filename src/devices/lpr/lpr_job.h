#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::devices::lpr {

/// The five commands of one LPR job (RFC 1179) that prints `raw` on the queue "labelqueue":
/// receive a job, the control file's header and content, the data file's header and content.
/// The data file is named "df", `dataFileNumber` (four digits) and "printserver"; the control
/// file is always "cfA000printserver", its lines fixed but for the data file name. Each content
/// ends with one zero byte; `raw` may hold zero bytes itself.
std::vector<std::string> lprCommands(std::string_view raw, int dataFileNumber);

/// A data file number from 1000 to 9999, uniformly drawn, so that jobs of several servers on one
/// printer do not share file names.
int drawDataFileNumber();

/// One job's exchange with the printer, one command per answer. It belongs to one connection:
/// a later connection starts a sequence of its own, so a late answer can never drive another
/// job. Not thread-safe; used on the connection's thread.
class SendSequence {
public:
    explicit SendSequence(std::vector<std::string> commands);

    /// The first command, written as soon as the connection is made.
    std::string_view start();
    /// What follows one chunk from the printer: the next command to write, or nothing, when the
    /// connection is to be closed (all commands written, or the printer refused: an answer whose
    /// first byte is not zero).
    std::optional<std::string_view> answer(std::string_view chunk);

    /// Commands handed out for writing.
    std::size_t written() const { return next_; }
    /// Whether the printer answered with anything but a zero byte.
    bool refused() const { return refused_; }
    /// All commands written and none refused; a last acknowledgement that never comes still
    /// counts as sent.
    bool complete() const { return next_ == commands_.size() && !refused_; }

private:
    std::vector<std::string> commands_;
    std::size_t next_ = 0;
    bool refused_ = false;
};

} // namespace dravo::devices::lpr

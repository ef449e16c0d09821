#include "devices/lpr/lpr_job.h"

#include "base/error.h"
#include "base/format.h"

#include <random>

namespace dravo::devices::lpr {

namespace {

constexpr std::string_view kQueue = "labelqueue";
constexpr std::string_view kHost = "printserver";
constexpr std::string_view kFileName = "printfile";
constexpr std::string_view kJobName = "jobname";
constexpr std::string_view kUser = "dravo";

} // namespace

std::vector<std::string> lprCommands(std::string_view raw, int dataFileNumber)
{
    if (dataFileNumber < 1000 || dataFileNumber > 9999)
        throw base::ValueError(base::format("No four-digit file number: {}", dataFileNumber));
    const std::string df = base::format("df{}{}", dataFileNumber, kHost);
    const std::string control =
        base::format("H{}\nN{}\nJ{}\nP{}\nl{}\nU{}\n", kHost, kFileName, kJobName, kUser, df, df);
    std::vector<std::string> commands;
    commands.push_back(base::format("\x02{}\n", kQueue));
    commands.push_back(base::format("\x02{} cfA000{}\n", control.size(), kHost));
    commands.push_back(control + '\0');
    commands.push_back(base::format("\x03{} {}\n", raw.size(), df));
    std::string data;
    data.reserve(raw.size() + 1);
    data.append(raw);
    data += '\0';
    commands.push_back(std::move(data));
    return commands;
}

int drawDataFileNumber()
{
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(1000, 9999)(engine);
}

SendSequence::SendSequence(std::vector<std::string> commands) : commands_(std::move(commands)) {}

std::string_view SendSequence::start()
{
    next_ = commands_.empty() ? 0 : 1;
    return commands_.empty() ? std::string_view() : std::string_view(commands_.front());
}

std::optional<std::string_view> SendSequence::answer(std::string_view chunk)
{
    // RFC 1179 acknowledges with one zero byte; anything else refuses the command.
    if (!chunk.empty() && chunk.front() != '\0')
        refused_ = true;
    if (refused_ || next_ >= commands_.size())
        return std::nullopt;
    return std::string_view(commands_[next_++]);
}

} // namespace dravo::devices::lpr

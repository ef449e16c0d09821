/*
 * Turns refusals and successful writes into a few log lines, by one flag that says whether the
 * disk counts as full. The first refusal sets it; a write that succeeds, reported by a caller or
 * made by the probe, clears it. What to say is decided under the mutex and logged after its
 * release.
 */
#include "net/disk_full_log.h"

#include "base/error.h"
#include "base/log.h"
#include "base/temp_file.h"

#include <string>

namespace dravo::net {

namespace {

base::Logger& log()
{
    return base::logger("disk");
}

/// The size of the write that tells whether there is room again: one page, which a full disk
/// cannot give.
constexpr std::size_t probeBytes = 4096;

} // namespace

DiskFullLog& DiskFullLog::process()
{
    static DiskFullLog shared;
    return shared;
}

void DiskFullLog::refused(std::string_view what, Clock::time_point now)
{
    enum class Say { Nothing, First, Again } say = Say::Nothing;
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        ++since_;
        if (!full_) {
            full_ = true;
            say = Say::First;
        } else if (now - lastSaid_ >= warnEvery) {
            say = Say::Again;
        }
        if (say != Say::Nothing) {
            // The count includes the current refusal: with refusals at 0, 20, 40 and 60 s, the
            // first is logged as the error and the last warns of 3.
            count = std::exchange(since_, 0);
            lastSaid_ = now;
            // A refusal that is logged also puts off the next probe by the full interval.
            lastProbe_ = now;
        }
    }
    if (say == Say::First)
        log().error("The disk is full: {}. Further refusals for want of room are counted, not "
                    "logged, until a write succeeds again",
                    what);
    else if (say == Say::Again)
        log().warning("The disk is still full: {} refused for want of room in the last minute, "
                      "the last: {}",
                      count, what);
}

void DiskFullLog::roomAgain()
{
    std::uint64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (!full_)
            return;
        full_ = false;
        count = std::exchange(since_, 0);
    }
    log().info("There is room on the disk again ({} more refused since the last word on it)",
               count);
}

void DiskFullLog::lookForRoom(Clock::time_point now)
{
    {
        std::lock_guard lock(mutex_);
        if (!full_ || now - lastProbe_ < probeEvery)
            return;
        // Set before the lock is given up, so that other threads arriving within the next 5 s do
        // not write a probe too.
        lastProbe_ = now;
    }
    try {
        base::SpoolFile probe;
        probe.append(std::string(probeBytes, '\0'));
    } catch (const base::Error&) {
        return; // still full, or no file at all: the next refusal or look tells
    }
    roomAgain();
}

bool DiskFullLog::full() const
{
    std::lock_guard lock(mutex_);
    return full_;
}

} // namespace dravo::net

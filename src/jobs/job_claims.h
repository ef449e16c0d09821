#pragma once

#include <mutex>
#include <set>
#include <string>

namespace dravo::jobs {

/// The jobs that threads of this process are working on in one way (mailing them, producing
/// them): each job by one thread at a time. A claim is in memory only, so it says nothing of
/// another process and is gone with this one. Safe to use from any thread; it must outlive
/// every claim made on it.
class JobClaims {
public:
    /// One job's place, held from its making until it goes, unless another thread held it
    /// already.
    class Claim {
    public:
        Claim(JobClaims& claims, std::string id);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        /// False when another thread holds the job's place.
        bool held() const { return held_; }

    private:
        JobClaims& claims_;
        std::string id_;
        bool held_ = false;
    };

private:
    std::mutex mutex_; // guards held_
    std::set<std::string> held_;
};

} // namespace dravo::jobs

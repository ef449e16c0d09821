#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::label {

/// How this process fetches the pictures that designs name by address: the configuration
/// section `pictures`.
struct PictureFetchSettings {
    /// The longest one fetch may take, from asking to the last byte (`pictures.timeout`,
    /// seconds): a peer that drips its answer a byte at a time ends there too.
    std::chrono::milliseconds timeout{10'000};
    /// The fetches under way at once, each on a thread of its own, and the drawings that may
    /// wait for one at the same time (`pictures.fetchers`).
    std::size_t fetchers = 4;
    /// How long a picture fetched is used again without asking its address anew
    /// (`pictures.cacheSeconds`); 0, the default, keeps none and asks for every label.
    std::chrono::seconds cacheLifetime{0};
    /// The bytes of all pictures kept (`pictures.cacheBytes`).
    std::size_t cacheBytes = std::size_t{64} << 20;

    /// The settings of the configuration; the defaults for keys it lacks. ValueError for a
    /// value out of range.
    static PictureFetchSettings fromConfig(const base::Config& config);
};

/// Sets how this process fetches pictures from now on. Called once at start.
void configurePictureFetch(const PictureFetchSettings& settings);

/// The bytes at a picture's address, as the picture commands fetch it: redirects are followed,
/// only "http" and "https" are fetched (also after a redirect), certificates are checked, and
/// the whole exchange ends after `PictureFetchSettings::timeout`. The body comes back whatever
/// the status; one of status 200 is kept for `cacheLifetime` and answers the same address
/// meanwhile.
///
/// Fetches run on the fetchers' own threads, never on the drawing's: the calling thread only
/// waits, up to the fetch's time limit or the end of its drawing task, whichever comes first,
/// and drawings that ask for the same address at once share one fetch. When as many drawings
/// as there are fetchers wait already, a request's drawing (under `base::RefuseWhenBusy`) is
/// refused with BusyError, and other work waits for its turn.
///
/// Throws ValueError for any other address, and SystemError when no answer arrives in time or
/// the answer is longer than `image::Raster::kMaxBytes`.
std::string fetchPicture(const std::string& address);

} // namespace dravo::label

#pragma once

#include <chrono>
#include <string>

namespace dravo::ops {

/// An elapsed time as H:MM:SS.ffffff, hours unpadded, the fraction left out when it is zero.
std::string elapsedText(std::chrono::microseconds elapsed);

/// The backup test client: downloads http://localhost:8084/backup again and again, printing
/// the time of each pass, any status counting as a pass, and "Error" with the reason on the
/// standard error for a pass that fails. Ends at once on SIGINT, also in mid-transfer.
int backupClientMain();

} // namespace dravo::ops

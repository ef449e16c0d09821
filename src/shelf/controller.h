#pragma once

#include "image/raster.h"
#include "shelf/controller_frames.h"

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace dravo::shelf {

class StationSocket;

/// The two faces of the test bitmap, Liberation Sans at 10 and 8 pixels, drawn one bit a pixel.
class ControllerFonts {
public:
    /// SystemError when the font file cannot be loaded: the tool cannot start without it.
    ControllerFonts();
    ~ControllerFonts();
    ControllerFonts(const ControllerFonts&) = delete;
    ControllerFonts& operator=(const ControllerFonts&) = delete;

    /// Draws `text` in white onto a one-bit picture, its line's top at `row`, from `column`.
    void draw(image::Raster& oneBit, int column, int row, std::string_view text, bool small) const;

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

/// A test bitmap of `width` x `height` pixels at (`x`, `y`): sample lines and the local time,
/// as the text of a bitmap command (see `bitmapCommand`).
std::string genBitmapCommand(const ControllerFonts& fonts, int x, int y, int width, int height);

/// The controller's side of one base station connection after the greeting.
class ControllerDialogue {
public:
    /// `perTarget` is the wait after each target's blocks, a second for a real station.
    ControllerDialogue(StationSocket& connection, std::ostream& out, image::Raster picture,
                       std::chrono::milliseconds perTarget = std::chrono::seconds(1));

    /// Start message, image messages and end message for each target group in ascending
    /// order. Errors of the connection or of an answer end it.
    void sendImages(const TargetList& targets);
    /// One message in its envelope, the answer read in full and shown, then "$".
    void sendMsg(const std::string& message);

private:
    void sendImage(const TargetList& group);

    StationSocket& connection_;
    std::ostream& out_;
    image::Raster picture_;
    std::chrono::milliseconds perTarget_;
};

/// "ESL Controller": dravo-eslctl [--port N] [--image FILE] [--width ...] TARGET...
/// Waits for one base station, greets it and sends the picture to every target.
int controllerMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The station simulator's dialogue with a controller on `port` of this machine: the
/// greeting, then "$" and one answer for tag "125791" per frame, `pause` before each answer,
/// until the controller closes the connection or sends a frame of length 0.
void simulateStation(int port, std::ostream& out,
                     std::chrono::milliseconds pause = std::chrono::seconds(1));

/// "ESL base station simulator": dravo-eslsim, no options; talks to port 1234.
int simulatorMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace dravo::shelf

#include "shelf/controller.h"

#include "base/config.h"
#include "base/error.h"
#include "image/image_file.h"
#include "shelf/station_socket.h"
#include "shelf/tool_options.h"

#include <ctime>
#include <ostream>
#include <thread>

namespace dravo::shelf {

namespace {

constexpr std::chrono::seconds connectionTimeout{100};
constexpr std::size_t recordLength = 18;

// The local date and time to the second: "2015-06-01 09:05:07".
std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

int hexLength(std::string_view digits)
{
    int value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            throw base::ValueError("the answer length \"" + std::string(digits) +
                                   "\" is no hexadecimal number");
        value = value * 16 + d;
    }
    return value;
}

image::Raster openPicture(const std::string& path)
{
    image::ImageFile file = image::openImage(base::readFile(path));
    if (file.pixels.empty())
        throw base::ValueError(path + " is a " + file.format +
                               " drawing; the tags take PNG, JPEG, GIF or BMP pictures");
    return std::move(file.pixels);
}

} // namespace

std::string genBitmapCommand(const ControllerFonts& fonts, int x, int y, int width, int height)
{
    image::Raster bits(width, height, image::PixelMode::One);
    fonts.draw(bits, 0, 0, "Test abcdefgh", false);
    fonts.draw(bits, 0, 12, "Shelf label test", false);
    fonts.draw(bits, 0, 24, "Price 1.99", false);
    fonts.draw(bits, 0, 36, "0123456789", false);
    fonts.draw(bits, 0, 48, localTime(), true);
    return bitmapCommand(x, y, bits);
}

ControllerDialogue::ControllerDialogue(StationSocket& connection, std::ostream& out,
                                       image::Raster picture, std::chrono::milliseconds perTarget)
    : connection_(connection), out_(out), picture_(std::move(picture)), perTarget_(perTarget)
{
}

void ControllerDialogue::sendImages(const TargetList& targets)
{
    for (const TargetList& group : targetGroups(targets)) {
        sendMsg(startMessage(group));
        sendImage(group);
        sendMsg(endMessage(group));
    }
}

void ControllerDialogue::sendImage(const TargetList& group)
{
    for (const TargetList& pair : imagePairs(group)) {
        // Each target's bitmap is prepared anew, and the station hears nothing meanwhile.
        std::string bitmap;
        for (std::size_t i = 0; i < pair.size(); ++i) {
            bitmap = bitmapText(picture_);
            std::this_thread::sleep_for(perTarget_);
        }
        sendMsg(imageMessage(pair, bitmap));
    }
}

void ControllerDialogue::sendMsg(const std::string& message)
{
    out_ << "Send " << message.size() << std::endl << message << std::endl;
    connection_.sendAll(envelope(message));
    connection_.receiveExact(1);
    const std::string head = connection_.receiveExact(5);
    const int length = hexLength(std::string_view(head).substr(1));
    for (int i = 0; i < length / static_cast<int>(recordLength); ++i)
        out_ << connection_.receiveExact(recordLength) << std::endl;
    // Bytes beyond whole records are no record; they are read so that the dialogue keeps step.
    connection_.receiveExact(static_cast<std::size_t>(length) % recordLength);
    connection_.sendAll("$");
}

int controllerMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::unique_ptr<ControllerFonts> fonts;
    try {
        fonts = std::make_unique<ControllerFonts>();
    } catch (const std::exception& e) {
        err << e.what() << "\n";
        return 1;
    }
    long port = 1234;
    long width = 56, height = 56, x = 0, y = 0, dummies = 0;
    std::string imagePath = "test232x88.png";
    std::vector<std::string> targetTexts;
    ToolOptions options("ESL Controller", "Serves one base station, then ends.");
    options.integer("port", port, "TCP port");
    options.integer("width", width, "Width");
    options.integer("height", height, "Height");
    options.integer("x", x, "x");
    options.integer("y", y, "y");
    options.integer("dummies", dummies, "Dummy labels");
    options.text("image", imagePath, "Image to display");
    options.positionals("targets", targetTexts, "Target addresses");
    return options.run(
        args,
        [&] {
            image::Raster picture = openPicture(imagePath);
            TargetList targets;
            for (const std::string& text : targetTexts)
                targets.push_back(parseTarget(text));
            if (port < 1 || port > 65535)
                throw base::RangeError("no TCP port: " + std::to_string(port));
            StationListener listener(static_cast<int>(port));
            StationSocket connection = listener.accept();
            out << "Connected" << std::endl;
            connection.setTimeout(connectionTimeout);
            connection.receiveSome(6); // the station's first words; nothing depends on them
            connection.sendAll("ok \"" + localTime() + "\"");
            ControllerDialogue(connection, out, std::move(picture)).sendImages(targets);
        },
        out, err);
}

void simulateStation(int port, std::ostream& out, std::chrono::milliseconds pause)
{
    StationSocket connection = StationSocket::connectLocal(port);
    connection.sendAll("01,0,0");
    out << connection.receiveUpTo(24) << std::endl;
    for (;;) {
        const std::string header = connection.receiveUpTo(7);
        if (header.size() < 7)
            return; // the controller has closed the connection
        out << header << std::endl;
        const int length = hexLength(std::string_view(header).substr(1));
        out << length << std::endl;
        if (length == 0)
            return;
        const std::string body = connection.receiveUpTo(static_cast<std::size_t>(length));
        if (body.size() < static_cast<std::size_t>(length))
            return;
        out << body << std::endl;
        connection.sendAll("$");
        out << "---" << std::endl;
        for (const char* tag : {"125791"}) {
            std::this_thread::sleep_for(pause);
            connection.sendAll(std::string("@00124040") + tag + "55000440");
            out << connection.receiveSome(1) << std::endl;
        }
    }
}

int simulatorMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    ToolOptions options("ESL base station simulator",
                        "Answers the controller on port 1234 of this machine.");
    return options.run(
        args, [&] { simulateStation(1234, out); }, out, err);
}

} // namespace dravo::shelf

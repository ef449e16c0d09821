/*
 * Checks the hex text messages for tags, the socket dialogue that carries them and a whole run of
 * the controller against the station simulator. The frame tests compare plain strings; the
 * dialogue tests need two ends at once, so one end runs in a thread that is joined before the
 * outcome is checked. A message goes out behind an envelope of @ and six hex digits of length, for
 * example @00012E for 302 characters, and the station's answers are cut into records of 18
 * characters.
 */
#include "base/error.h"
#include "image/png_writer.h"
#include "image/raster.h"
#include "shelf/controller.h"
#include "shelf/controller_frames.h"
#include "shelf/station_socket.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace dravo::shelf {
namespace {

using namespace std::chrono_literals;

const std::string zeros108(108, '0');

TEST(ControllerFrames, StartAndEndMessagesCarryTheGroupsEnds)
{
    const std::string single = startMessage({0x00ABCD});
    EXPECT_EQ(single.size(), 302u);
    EXPECT_TRUE(single.starts_with("28000000010101HT*0800ABCD0000000041HT#3C00ABCD010133" +
                                   zeros108 + "HT#3C00ABCD010133" + zeros108 + "HT!"));
    EXPECT_TRUE(single.ends_with("HT!0600ABCD000032"));
    EXPECT_TRUE(envelope(single).starts_with("@00012E28"));
    const std::string end = endMessage({0x00ABCD});
    EXPECT_EQ(end.size(), 294u);
    EXPECT_TRUE(end.starts_with("05000000010101HT*04EA55A542HT#3C00ABCD"));
    EXPECT_TRUE(envelope(end).starts_with("@000126"));

    // Targets are sorted and written as the lowest one and a four-digit distance: 0x1F - 0x10
    // gives 000010 and 000F.
    const std::string pair = startMessage({0x1F, 0x10});
    EXPECT_TRUE(pair.starts_with("28000000020101HT*08000010000F000041HT#3C000010"));
    EXPECT_NE(pair.find("HT#3C00001F010133"), std::string::npos);
    EXPECT_TRUE(pair.ends_with("06000010000F32"));
    EXPECT_EQ(startMessage({5, 5}), startMessage({5})) << "a repeat spans nothing";
}

TEST(ControllerFrames, GroupsSpanAtMostFFFFAndImagesGoInPairs)
{
    using Groups = std::vector<TargetList>;
    // The distance field has four hex digits, so 0xFFFF still fits into one group and 0x10000
    // starts a new one. Unlike startMessage, targetGroups keeps a repeat.
    EXPECT_EQ(targetGroups({0, 0xFFFF}), (Groups{{0, 0xFFFF}}));
    EXPECT_EQ(targetGroups({0, 0x10000}), (Groups{{0}, {0x10000}}));
    EXPECT_EQ(targetGroups({0x20000, 5}), (Groups{{5}, {0x20000}}));
    EXPECT_EQ(targetGroups({7, 7}), (Groups{{7, 7}}));
    EXPECT_EQ(imagePairs({5, 1, 3}), (Groups{{1, 3}, {5}}));
    EXPECT_EQ(imagePairs({9, 8, 7, 6, 5}), (Groups{{5, 6}, {7, 8}, {9}}));

    const struct {
        const char* text;
        std::uint32_t value;
    } good[] = {{"1a2b3c", 0x1A2B3C}, {"00ABCD", 0xABCD}, {"0x10", 0x10}, {"FFFFFF", 0xFFFFFF}};
    for (const auto& c : good)
        EXPECT_EQ(parseTarget(c.text), c.value) << c.text;
    // Signs and a trailing blank are refused although common number readers take them, and so is a
    // prefix without digits. Seven digits are a readable number but too large, hence the other
    // exception below.
    for (const char* bad : {"G1", "", "0x", "12 ", "-1", "+5"})
        EXPECT_THROW(parseTarget(bad), base::ValueError) << bad;
    EXPECT_THROW(parseTarget("1000000"), base::RangeError);
}

TEST(ControllerFrames, ImageMessagesCarryTheBitmapIn239Blocks)
{
    // Left half black, right half white, at the tag's own size: dark pixels are 1 bits.
    image::Raster picture(232, 88, image::PixelMode::L);
    // Just the right half is painted, since a new raster starts out black. The border at 116 falls
    // between two hex digits, 116 / 4 = 29, so no digit mixes both colours.
    for (int y = 0; y < 88; ++y)
        for (int x = 116; x < 232; ++x)
            picture.row(y)[x] = 255;
    const std::string bitmap = bitmapText(picture);
    // One hex digit holds 4 pixels: 232 / 4 = 58 digits a row, 58 * 88 = 5104 for the picture, and
    // 108 zeros follow, 5212 in all.
    ASSERT_EQ(bitmap.size(), 5212u);
    const std::string row = std::string(29, 'f') + std::string(29, '0');
    EXPECT_EQ(bitmap.substr(0, 58), row);
    EXPECT_EQ(bitmap.substr(58 * 87, 58), row);
    EXPECT_EQ(bitmap.substr(5104), zeros108);

    const std::string one = imageMessage({0x00ABCD}, bitmap);
    // Blocks 01 to EE carry 108 digits each and EF the last 20. With 17 characters before the data
    // that is 238 * 125 + 37, plus 35 for the head and 17 for the tail: 29839.
    EXPECT_EQ(one.size(), 29839u);
    EXPECT_TRUE(one.starts_with("05000000010101HT*0800ABCD0000000040HT&3C00ABCDEF0133" +
                                bitmap.substr(0, 108) + "HT&3C00ABCDEF0233"));
    // Block 48: the last 28 digits of the bitmap and 80 zeros; 49 on only zeros.
    EXPECT_NE(one.find("&3C00ABCDEF3033" + bitmap.substr(5076, 28) + std::string(80, '0') +
                       "HT&3C00ABCDEF3133" + zeros108 + "HT"),
              std::string::npos);
    EXPECT_TRUE(one.ends_with("&3C00ABCDEFEE33" + zeros108 + "HT#1000ABCDEFEF33" +
                              std::string(20, '0') + "HT!0600ABCD000032"));

    const std::string two = imageMessage({0x12AB60, 0x12AB56}, bitmap);
    // Both targets get all their blocks, 2 * (238 * 125 + 37) = 59574; head, tail and the extra
    // HT$ part of 27 characters add 79.
    EXPECT_EQ(two.size(), 59653u);
    EXPECT_EQ(two, imageMessage({0x12AB56, 0x12AB60}, bitmap));
    EXPECT_TRUE(two.starts_with("05000000020101HT*0812AB56000A000040HT$0B12AB5611FA12AB5612AB60"
                                "HT&3C12AB56EF0133" +
                                bitmap.substr(0, 108)));
    EXPECT_TRUE(two.ends_with("#1012AB60EFEF33" + std::string(20, '0') + "HT!0612AB56000A32"));

    // Any other size or mode is first brought to 232 x 88 grey.
    image::Raster small(23, 9, image::PixelMode::RGBA);
    EXPECT_EQ(bitmapText(small).substr(0, 58), std::string(58, 'f')) << "black becomes 1 bits";
}

TEST(ControllerFrames, TheTestBitmapReallyDrawsText)
{
    const ControllerFonts fonts;
    const std::string command = genBitmapCommand(fonts, 16, 2, 56, 56);
    // The fields repeat the arguments in hex: 02 and 0010 are the start, 39 and 0047 the last row
    // and column, 2 + 56 - 1 = 57 and 16 + 56 - 1 = 71.
    ASSERT_TRUE(command.starts_with("33FE02001039"
                                    "0047"));
    const std::string rows = command.substr(16);
    // 56 pixels are 7 bytes or 14 digits a row, times 56 rows.
    EXPECT_EQ(rows.size(), 784u);
    EXPECT_TRUE(std::regex_match(rows, std::regex("[0-9A-F]+")));
    EXPECT_NE(rows.substr(0, 14 * 10).find_first_not_of('0'), std::string::npos)
        << "the first line has ink";

    // A width of 10: two bytes a row, the spare six bits clear.
    const std::string narrow = genBitmapCommand(fonts, 0, 0, 10, 60).substr(16);
    ASSERT_EQ(narrow.size(), 240u);
    bool ink = false;
    for (std::size_t i = 0; i < narrow.size(); i += 4) {
        // The second byte of a row holds its last two pixels in the top two bits; the mask 0x3F
        // covers the other six.
        EXPECT_EQ(std::stoi(narrow.substr(i + 2, 2), nullptr, 16) & 0x3F, 0) << i;
        ink = ink || narrow.substr(i, 4) != "0000";
    }
    EXPECT_TRUE(ink);
}

// A station on one end of a socket pair that answers one byte at a time.
TEST(ControllerDialogue, ReadsAnswersThatArriveByteByByte)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    StationSocket controllerEnd(fds[0]);
    StationSocket stationEnd(fds[1]);
    std::ostringstream out;
    std::thread station([&] {
        // 36: two records; 20: one record and two bytes that are no record.
        for (const std::string& answer :
             {std::string("$@0024") + std::string(18, 'A') + std::string(18, 'B'),
              std::string("$@0014") + std::string(18, 'C') + "xy"}) {
            // A request opens with 7 characters, @ and six hex digits, and the digits tell how
            // much to read next. The whole message must be taken before the answer goes out, or
            // its rest would be mistaken for the closing $.
            const std::string header = stationEnd.receiveExact(7);
            stationEnd.receiveExact(std::stoul(header.substr(1), nullptr, 16));
            for (char c : answer) {
                stationEnd.sendAll(std::string(1, c));
                std::this_thread::sleep_for(1ms);
            }
            EXPECT_EQ(stationEnd.receiveExact(1), "$");
        }
    });
    ControllerDialogue dialogue(controllerEnd, out, image::Raster(), 0ms);
    dialogue.sendMsg("HELLO");
    dialogue.sendMsg("AGAIN");
    station.join();
    // Of the 20 characters in the second answer 18 make a record; the last two are read but not
    // printed.
    EXPECT_EQ(out.str(), "Send 5\nHELLO\n" + std::string(18, 'A') + "\n" + std::string(18, 'B') +
                             "\nSend 5\nAGAIN\n" + std::string(18, 'C') + "\n");

    // An answer length that is no number, or a station that hangs up, ends the exchange.
    std::thread rude([&] {
        // 7 characters of envelope and the 5 of HELLO.
        stationEnd.receiveExact(12);
        stationEnd.sendAll("$@00G0");
    });
    EXPECT_THROW(dialogue.sendMsg("HELLO"), base::ValueError);
    rude.join();
}

// Port 0 lets the system choose. The probe goes out of scope on return, which frees the port for
// the controller.
int freePort()
{
    const StationListener probe(0);
    return probe.port();
}

TEST(ControllerAndSimulator, CompleteTheirDialogue)
{
    const testing::TempDir dir;
    // A small chequered picture: the controller brings it to the tag's size.
    image::Raster chequer(4, 4, image::PixelMode::L);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            chequer.row(y)[x] = (x + y) % 2 ? 255 : 0;
    const std::string png = image::writePng(chequer);
    const std::string picture = dir.write("tag.png", png);
    const int port = freePort();
    std::ostringstream controllerOut, controllerErr;
    int status = -1;
    // The controller has to listen while the simulator connects, hence the thread; status is read
    // after the join. 0x1ABCE - 0xABCD = 0x10001 is more than a group may span, so the two targets
    // form two groups.
    std::thread controller([&] {
        status = controllerMain({"dravo-eslctl", "--width", "100", "00ABCD", "--port",
                                 std::to_string(port), "--image=" + picture, "0x1ABCE"},
                                controllerOut, controllerErr);
    });
    std::ostringstream simulatorOut;
    // The controller may not listen yet, so a refused connection is tried again, up to 200 times
    // at 25 ms, about 5 s.
    for (int i = 0;; ++i) {
        try {
            simulateStation(port, simulatorOut, 10ms);
            break;
        } catch (const base::SystemError&) {
            ASSERT_LT(i, 200) << "the controller never listened";
            std::this_thread::sleep_for(25ms);
        }
    }
    controller.join();
    ASSERT_EQ(status, 0) << controllerErr.str();

    // Two groups, each with start, one image message and end, each answered with one record.
    const std::string said = controllerOut.str();
    EXPECT_TRUE(said.starts_with("Connected\nSend 302\n28000000010101HT*0800ABCD"))
        << said.substr(0, 60);
    std::size_t records = 0;
    for (std::size_t at = said.find("404012579155000440\n"); at != std::string::npos;
         at = said.find("404012579155000440\n", at + 1))
        ++records;
    // 2 groups * 3 messages * 1 record.
    EXPECT_EQ(records, 6u);
    const std::string heard = simulatorOut.str();
    EXPECT_TRUE(std::regex_search(
        heard, std::regex("^ok \"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\"\n@00012E\n302\n")))
        << heard.substr(0, 60);
    for (const char* part : {"\n@00748F\n29839\n", "\n@000126\n294\n05000000010101HT*04EA55"})
        EXPECT_NE(heard.find(part), std::string::npos) << part;
    EXPECT_TRUE(heard.ends_with("HT!0601ABCE000032\n---\n$\n")) << "the controller closed";
    EXPECT_NE(heard.find("28000000010101HT*0801ABCE0000000041HT#"), std::string::npos)
        << "the second group";
}

TEST(ControllerAndSimulator, RefuseWhatTheyCannotServe)
{
    const testing::TempDir dir;
    std::ostringstream out, err;
    // Status 2 stands for a refused command line, 1 for a run that failed.
    EXPECT_EQ(controllerMain({"dravo-eslctl"}, out, err), 2) << "no target";
    EXPECT_EQ(controllerMain({"dravo-eslctl", "--port", "x", "1"}, out, err), 2);
    const std::string notPicture = dir.write("x.png", "no picture");
    EXPECT_EQ(controllerMain({"dravo-eslctl", "--image", notPicture, "1"}, out, err), 1);
    // A target beyond six digits is refused before anything listens: the port, taken here,
    // is never tried.
    const std::string picture =
        dir.write("tag.png", image::writePng(image::Raster(2, 2, image::PixelMode::L)));
    const StationListener taken(0);
    std::ostringstream refused;
    EXPECT_EQ(controllerMain({"dravo-eslctl", "--image", picture, "--port",
                              std::to_string(taken.port()), "10", "1000000"},
                             out, refused),
              1);
    EXPECT_NE(refused.str().find("1000000 does not fit"), std::string::npos) << refused.str();
    EXPECT_TRUE(out.str().empty()) << out.str();

    // Nobody listening: the simulator ends with an error and prints nothing.
    std::ostringstream heard;
    EXPECT_THROW(simulateStation(freePort(), heard, 0ms), base::SystemError);
    EXPECT_TRUE(heard.str().empty());
}

} // namespace
} // namespace dravo::shelf

#include "base/error.h"
#include "base/text.h"
#include "shelf/esl_sender.h"
#include "shelf/esl_tools.h"
#include "shelf/sender_files.h"
#include "shelf_job_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace dravo::shelf {
namespace {

using testing::pngHeader;
using testing::shelfJobPdf;

// The tag picture sent for `key`, decoded from the request.
std::string sentPng(const std::string& request, const std::string& key)
{
    return base::base64Decode(base::parseJson(request).at(key).at("bitmap").text());
}

TEST(EslSender, SendsEachLabelAtItsTagsSizeAndCleansUpWhenAllAreDelivered)
{
    // The exchange files are made in TMPDIR, so the redirection has to stand before processPdf
    // runs.
    const testing::ScopedTmpDir tmp;
    const testing::StandInSender program;
    ESLSender sender(program.config());
    // Page 2 comes first in the list. T1 has no slash and gets the default base 02, while A/7
    // names its base and is used as it stands.
    const std::string pdf =
        shelfJobPdf(2, R"({"2": {"target": "T1", "xSize": 232, "ySize": 88, "base": "B7"},
               "1": {"target": "A/7", "xSize": 88, "ySize": 232}})");
    EXPECT_FALSE(sender.processPdf(pdf));

    // One line, in the order of the label list, the entry's own base never used.
    const std::string request = program.request();
    EXPECT_TRUE(request.starts_with(R"({"02/T1": {"bitmap": ")")) << request.substr(0, 40);
    EXPECT_NE(request.find(R"("}, "A/7": {"bitmap": ")"), std::string::npos);
    EXPECT_EQ(request.find('\n'), std::string::npos);
    EXPECT_EQ(request.find("\\/"), std::string::npos) << "the Base64 text stands unescaped";
    const testing::PngHeader wide = pngHeader(sentPng(request, "02/T1"));
    EXPECT_EQ(wide.width, 232u);
    EXPECT_EQ(wide.height, 88u);
    // Depth 1 and colour type 0 are a PNG with one grey bit per pixel, black or white.
    EXPECT_EQ(wide.depth, 1);
    EXPECT_EQ(wide.colourType, 0);
    const testing::PngHeader tall = pngHeader(sentPng(request, "A/7"));
    EXPECT_EQ(tall.width, 88u);
    EXPECT_EQ(tall.height, 232u);

    // The program got senderArg and the two paths, files of mode 0600 in TMPDIR.
    const base::Json args = program.args();
    ASSERT_EQ(args.at("args").size(), 3u);
    EXPECT_EQ(args.at("args")[0].text(), "--t40");
    const std::string req = args.at("args")[1].text();
    const std::string rsp = args.at("args")[2].text();
    EXPECT_EQ(std::filesystem::path(req).parent_path(), tmp.path);
    EXPECT_TRUE(std::filesystem::path(req).filename().string().starts_with("req"));
    EXPECT_TRUE(std::filesystem::path(rsp).filename().string().starts_with("rsp"));
    EXPECT_TRUE(req.ends_with(".json") && rsp.ends_with(".json"));
    // Octal 0600 lets the owner read and write and others nothing. The program reports both modes,
    // so the answer file exists before it starts.
    EXPECT_EQ(args.at("mode").asInt(), 0600);
    EXPECT_EQ(args.at("rspMode").asInt(), 0600);
    EXPECT_TRUE(tmp.files().empty()) << "both exchange files are deleted";
}

TEST(EslSender, GivesBackTheUndeliveredPagesInLabelOrder)
{
    const testing::ScopedTmpDir tmp;
    const testing::StandInSender program;
    // "OK" is not "Ok"; a number is no status text.
    program.answer(R"({"02/P3": "OK", "02/P1": 7, "*": "Ok"})");
    ESLSender sender(program.config());
    const std::string pdf = shelfJobPdf(4, R"({"3": {"target": "P3", "xSize": 50, "ySize": 20},
               "2": {"target": "P2", "xSize": 50, "ySize": 20},
               "1": {"target": "P1", "xSize": null, "ySize": null},
               "4": {"target": "P3", "xSize": 50, "ySize": 20}})");
    // P2 falls under * and is delivered. P3 has OK and P1 a number, so pages 3, 1 and 4 come back,
    // in the order of the list. Page n of the job is 100 + n wide, which is how the widths below
    // name them.
    const std::optional<Undelivered> rest = sender.send(pdf);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->pages, 3);
    // Page 3 and page 4 share a key: both come back, though only page 4's picture was sent.
    EXPECT_EQ(testing::pageWidths(rest->pdf), (std::vector<int>{103, 101, 104}));
    // The result holds the pages alone: the label list is not carried over, so sending it again
    // needs a new one.
    EXPECT_THROW(pdf::PdfFileReader(rest->pdf).getAttachment("esl.json.gz"), base::KeyError);
    const base::Json request = base::parseJson(program.request());
    // Four labels give three keys, because a repeated key replaces the picture but keeps its first
    // place.
    ASSERT_EQ(request.size(), 3u);
    EXPECT_EQ(request.members().begin()->first, "02/P3") << "the first place is kept";
    // A null size is the default tag of 232 x 88.
    EXPECT_EQ(pngHeader(sentPng(program.request(), "02/P1")).width, 232u);
    EXPECT_EQ(pngHeader(sentPng(program.request(), "02/P1")).height, 88u);
    EXPECT_TRUE(tmp.files().empty());
}

TEST(EslSender, RefusesABadLabelListBeforeAnyFileIsWritten)
{
    // The first four page keys lie outside 1 to 2 or are not plain digits; the other cases lack a
    // usable target or size. A missing size is an error, while null means the default tag. In the
    // last case page 2 is fine and stands first, so the whole list must be checked before anything
    // is written.
    const struct {
        int pages;
        const char* labels;
    } cases[] = {
        {2, R"({"0": {"target": "T", "xSize": 10, "ySize": 10}})"},
        {2, R"({"3": {"target": "T", "xSize": 10, "ySize": 10}})"},
        {2, R"({"1x": {"target": "T", "xSize": 10, "ySize": 10}})"},
        {2, R"({"-1": {"target": "T", "xSize": 10, "ySize": 10}})"},
        {2, R"({"1": {"xSize": 10, "ySize": 10}})"},
        {2, R"({"1": {"target": "T", "ySize": 10}})"},
        {2, R"({"1": {"target": "T", "xSize": "10", "ySize": 10}})"},
        {2, R"({"1": {"target": "T", "xSize": 0, "ySize": 10}})"},
        {2, R"({"1": {"target": "T", "xSize": 1.5, "ySize": 10}})"},
        {2, R"({"2": {"target": "T", "xSize": 10, "ySize": 10}, "1": {"target": 5}})"},
    };
    for (const auto& c : cases) {
        const testing::ScopedTmpDir tmp;
        const testing::StandInSender program;
        ESLSender sender(program.config());
        EXPECT_ANY_THROW(sender.processPdf(shelfJobPdf(c.pages, c.labels))) << c.labels;
        EXPECT_TRUE(tmp.files().empty()) << c.labels;
        EXPECT_EQ(program.runs(), 0) << c.labels;
    }
    // No label list at all, or one that is no zlib stream.
    const testing::StandInSender program;
    ESLSender sender(program.config());
    try {
        sender.processPdf(testing::samplePdf({testing::markedPage()}));
        ADD_FAILURE() << "a PDF without embedded files was sent";
    } catch (const base::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("no label list \"esl.json.gz\""), std::string::npos)
            << e.what();
    }
    // The attachment has the right name but holds plain JSON, so it is the unpacking that fails
    // and not the lookup.
    pdf::PdfFileWriter writer;
    writer.addPage(pdf::PdfFileReader(testing::samplePdf({testing::markedPage()})), 0);
    writer.addAttachment("esl.json.gz", R"({"labels": {}})");
    EXPECT_THROW(sender.processPdf(writer.write()), base::ValueError);
}

TEST(EslSender, AFailedExchangeLeavesBothFiles)
{
    // raw is what the program answers, said a part of the error text. An empty answer and one of
    // blanks count as none; a byte-order mark is refused even before valid JSON; an array has no
    // entry for the key and fails like a missing one.
    const struct {
        const char* raw;
        const char* said;
    } cases[] = {
        {"", "the sender program wrote no answer"},
        {" \r\n", "the sender program wrote no answer"},
        {"\xEF\xBB\xBF{\"02/T\": {\"status\": \"Ok\"}}", "byte-order mark"},
        {"{\"02/T\": ", "JSON"},
        {"{\"02/other\": {\"status\": \"Ok\"}}", "no answer for 02/T"},
        {"{\"02/T\": {\"battery\": 3}}", "has no status"},
        {"[]", "no answer for 02/T"},
    };
    for (const auto& c : cases) {
        const testing::ScopedTmpDir tmp;
        const testing::StandInSender program;
        program.answerRaw(c.raw);
        ESLSender sender(program.config());
        try {
            sender.processPdf(shelfJobPdf(1, R"({"1": {"target": "T", "xSize": 9, "ySize": 9}})"));
            ADD_FAILURE() << "accepted " << c.raw;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        EXPECT_EQ(tmp.files().size(), 2u) << c.said;
    }
}

TEST(EslSender, RunsTheProgramForAJobWithoutLabels)
{
    const testing::ScopedTmpDir tmp;
    const testing::StandInSender program;
    // null holds no entries, which is enough when no label waits for an answer. The program still
    // runs, with {} as its request.
    program.answerRaw("null");
    ESLSender sender(program.config());
    EXPECT_FALSE(sender.processPdf(shelfJobPdf(1, "{}")));
    EXPECT_EQ(program.request(), "{}");
    EXPECT_TRUE(tmp.files().empty());

    // An absent program fails the send; the request stays.
    ESLSender missing(base::JsonObject{
        {"sender", "no-such-sender-program send"}, {"senderArg", "x"}, {"defaultBase", "02"}});
    EXPECT_THROW(missing.processPdf(shelfJobPdf(1, "{}")), base::SystemError);
    // The folder was empty after the first send, so both files, request and answer, come from the
    // failed one.
    EXPECT_EQ(tmp.files().size(), 2u);
}

TEST(EslSender, SplitsTheSenderAtBlanksUnlessItNamesAProgram)
{
    const testing::StandInSender program;
    // The whole text is first taken as the name of a program and split at blanks if there is none,
    // so a path with a blank stays in one piece.
    EXPECT_EQ(senderCommand(program.script), std::vector<std::string>{program.script});
    EXPECT_EQ(senderCommand("caticesl.exe send"),
              (std::vector<std::string>{"caticesl.exe", "send"}));
    // A program whose path holds a blank is taken whole.
    const std::string spaced = program.dir.write("my sender", "#!/bin/sh\n");
    ::chmod(spaced.c_str(), 0755);
    EXPECT_EQ(senderCommand(spaced), std::vector<std::string>{spaced});
    // Named without a folder, a program of the working folder is that file, not one on PATH.
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the check and
    // later tests are not affected.
    std::filesystem::current_path(program.dir.path());
    const std::vector<std::string> local = senderCommand("my sender");
    std::filesystem::current_path(before);
    EXPECT_EQ(local, std::vector<std::string>{spaced});
    // The default's form: an interpreter and a leading argument; the file paths, blanks and
    // all, are one argument each.
    const testing::ScopedTmpDir tmp("temporary files");
    ESLSender sender(base::JsonObject{
        {"sender", "python3 " + program.script}, {"senderArg", "a b"}, {"defaultBase", "9"}});
    EXPECT_FALSE(
        sender.processPdf(shelfJobPdf(1, R"({"1": {"target": "7", "xSize": 9, "ySize": 9}})")));
    // The script path became the first argument of python3, so the script itself sees three:
    // senderArg and the two paths, each unsplit despite its blanks.
    const base::Json args = program.args().at("args");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].text(), "a b") << "senderArg is one argument";
    EXPECT_EQ(std::filesystem::path(args[1].text()).parent_path(), tmp.path);
    EXPECT_EQ(std::filesystem::path(args[2].text()).parent_path(), tmp.path);
    EXPECT_TRUE(program.request().starts_with(R"({"9/7": )"));

    // A target with a slash is already a key, even with nothing behind the slash; another gets the
    // base and a slash before it.
    EXPECT_EQ(targetKey("A/7", "02"), "A/7");
    EXPECT_EQ(targetKey("0042", "02"), "02/0042");
    EXPECT_EQ(targetKey("x/", ""), "x/");
}

TEST(EslSender, WritesAsciiJsonInBothLayouts)
{
    base::Json entries = base::Json::object();
    // The literal is broken after \x9C because b and e are hex digits and would be read as part of
    // the escape.
    entries["02/\xC3\x9C"
            "ber\xF0\x9F\x98\x80"] = base::JsonObject{{"bitmap", "ab/c+="}};
    entries["x"] = base::JsonObject{{"status", "OK"}, {"battery", 100}, {"signal", -10}};
    EXPECT_EQ(requestText(entries),
              R"({"02/\u00dcber\ud83d\ude00": {"bitmap": "ab/c+="}, "x": {"status": "OK", )"
              R"("battery": 100, "signal": -10}})");
    EXPECT_EQ(indentedText(entries), "{\n  \"02/\\u00dcber\\ud83d\\ude00\": {\n    \"bitmap\": "
                                     "\"ab/c+=\"\n  },\n  \"x\": {\n    \"status\": \"OK\",\n    "
                                     "\"battery\": 100,\n    \"signal\": -10\n  }\n}");
    EXPECT_EQ(indentedText(base::Json::object()), "{}");
    EXPECT_EQ(requestText(base::Json::object()), "{}");
}

// Puts the program name first, as main would get it. Standard output must stay empty on each call;
// error text goes to err, which is overwritten per call.
int sendTool(const std::vector<std::string>& args, std::string* err = nullptr)
{
    std::ostringstream out, errors;
    std::vector<std::string> argv{"dravo-eslsend"};
    argv.insert(argv.end(), args.begin(), args.end());
    const int status = eslSendMain(argv, out, errors);
    if (err)
        *err = errors.str();
    EXPECT_EQ(out.str().empty(), true) << out.str();
    return status;
}

TEST(EslSendTool, KeepsTheUndeliveredLabelsInTheResultFile)
{
    const testing::ScopedTmpDir tmp;
    const testing::StandInSender program;
    const testing::TempDir work;
    const std::string in =
        work.write("job.pdf", shelfJobPdf(2, R"({"1": {"target": "A", "xSize": 9, "ySize": 9},
                                      "2": {"target": "B", "xSize": 9, "ySize": 9}})"));
    // An older result is in place, so its absence after a full delivery shows that it was deleted
    // and not merely left unwritten.
    const std::string out = work.write("out.pdf", "earlier run");

    // Options after the positionals, a value that begins with a hyphen joined by "=".
    EXPECT_EQ(sendTool({in, out, "--sender", program.script, "--senderArg=--t40"}), 0);
    EXPECT_FALSE(std::filesystem::exists(out)) << "every label delivered: no result file";
    EXPECT_EQ(sendTool({"--defaultBase", "7", "--sender=" + program.script, in, out}), 0);
    EXPECT_TRUE(program.request().starts_with(R"({"7/A": )"));

    program.answer(R"({"02/B": "Full", "*": "Ok"})");
    // Undelivered labels are no failure of the tool: the status is 0 and page 2, 102 wide, is kept
    // in out.
    EXPECT_EQ(sendTool({"--sender", program.script, in, out}), 0);
    EXPECT_EQ(testing::pageWidths(base::readFile(out)), std::vector<int>{102});

    // The same file in and out: read whole first, then replaced by the result.
    const std::string same = work.write("same.pdf", base::readFile(in));
    EXPECT_EQ(sendTool({"--sender", program.script, same, same}), 0);
    EXPECT_EQ(testing::pageWidths(base::readFile(same)), std::vector<int>{102});
}

TEST(EslSendTool, EndsWithTwoForARefusedCommandLineAndOneForAFailedSend)
{
    const testing::StandInSender program;
    const testing::TempDir work;
    const std::string out = work.write("out.pdf", "earlier run");
    std::string err;
    EXPECT_EQ(sendTool({work / "missing.pdf"}, &err), 2);
    EXPECT_NE(err.find("outFile"), std::string::npos) << err;
    // --send is a prefix of --sender and must not be taken for it.
    EXPECT_EQ(sendTool({"--send", "x", "a", "b"}, &err), 2) << "no abbreviations";
    EXPECT_EQ(sendTool({"a", "b", "c"}, &err), 2);
    EXPECT_EQ(program.runs(), 0);

    // A failing send leaves the earlier result alone.
    const std::string in = work.write("job.pdf", shelfJobPdf(1, R"({"9": {"target": "A"}})"));
    // The job has one page but its label names page 9. The command line itself is fine, so the
    // status is 1 and not 2.
    EXPECT_EQ(sendTool({"--sender", program.script, in, out}, &err), 1);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(base::readFile(out), "earlier run");
    {
        const testing::ScopedTmpDir tmp; // the failed exchange stays there
        // Here the program does run and gives an empty answer, a later kind of failure; out must
        // survive that too.
        program.answerRaw("");
        const std::string sent = work.write(
            "sent.pdf", shelfJobPdf(1, R"({"1": {"target": "A", "xSize": 9, "ySize": 9}})"));
        EXPECT_EQ(sendTool({"--sender", program.script, sent, out}, &err), 1);
        EXPECT_NE(err.find("the sender program wrote no answer"), std::string::npos) << err;
        EXPECT_EQ(base::readFile(out), "earlier run");
    }

    std::ostringstream help, errors;
    EXPECT_EQ(eslSendMain({"dravo-eslsend", "--help"}, help, errors), 0);
    EXPECT_NE(help.str().find("ESL Sender"), std::string::npos);
    EXPECT_NE(help.str().find("Sender Program (caticesl.exe send)"), std::string::npos);
    EXPECT_NE(help.str().find("Default base (02)"), std::string::npos);
}

TEST(EslConvertTool, WritesTheRequestAndASampleResponseAt232By88)
{
    const testing::TempDir work;
    // Sizes in the list play no part here: 10 x 500 and a missing size both end as 232 x 88, where
    // ESLSender would refuse the missing one.
    const std::string in =
        work.write("job.pdf", shelfJobPdf(3, R"({"2": {"target": "T2", "xSize": 10, "ySize": 500},
                                      "1": {"target": "S/1"}, "3": {"target": "T2"}})"));
    const std::string out = work / "req.json";
    const std::string response = work / "rsp.json";
    std::ostringstream stdOut, err;
    // An empty value joined by "=" is a value all the same.
    ASSERT_EQ(eslConvertMain({"dravo-eslconvert", in, out, "--base=", "--response", response},
                             stdOut, err),
              0)
        << err.str();
    const std::string text = base::readFile(out);
    const base::Json request = base::parseJson(text);
    // Labels 2 and 3 share the target T2, so three labels make two entries. T2 has no slash and
    // gets the empty base, hence /T2; S/1 is left alone.
    ASSERT_EQ(request.size(), 2u);
    EXPECT_EQ(request.members().begin()->first, "/T2") << "an empty base, the first place kept";
    EXPECT_EQ(text, indentedText(request));
    EXPECT_TRUE(text.starts_with("{\n  \"/T2\": {\n    \"bitmap\": \"")) << text.substr(0, 30);
    for (const auto& [key, entry] : request.members()) {
        const testing::PngHeader png = pngHeader(base::base64Decode(entry.at("bitmap").text()));
        EXPECT_EQ(png.width, 232u) << key;
        EXPECT_EQ(png.height, 88u) << key;
    }
    EXPECT_EQ(base::readFile(response),
              "{\n  \"/T2\": {\n    \"status\": \"OK\",\n    \"battery\": 100,\n    "
              "\"signal\": -10\n  },\n  \"S/1\": {\n    \"status\": \"OK\",\n    "
              "\"battery\": 100,\n    \"signal\": -10\n  }\n}");

    // No labels: "{}"; no response asked for: none written.
    const std::string empty = work.write("empty.pdf", shelfJobPdf(1, "{}"));
    // An empty --response counts as not given, whether the value is joined or separate.
    ASSERT_EQ(eslConvertMain({"dravo-eslconvert", "--response", "", empty, out, "--response="},
                             stdOut, err),
              0)
        << err.str();
    EXPECT_EQ(base::readFile(out), "{}");
    std::ostringstream help;
    ASSERT_EQ(eslConvertMain({"dravo-eslconvert", "-h"}, help, err), 0);
    EXPECT_NE(help.str().find("Default base station (02)\n"), std::string::npos) << help.str();
    EXPECT_NE(help.str().find("Sample response\n"), std::string::npos) << "no default, none shown";

    // A page outside the document fails before anything is written.
    const std::string bad = work.write("bad.pdf", shelfJobPdf(1, R"({"0": {"target": "T"}})"));
    const std::string untouched = work.write("keep.json", "keep");
    // Pages are counted from 1, so page 0 is refused. The old content still being there proves
    // that the output is opened after the pages are done.
    EXPECT_EQ(eslConvertMain({"dravo-eslconvert", bad, untouched}, stdOut, err), 1);
    EXPECT_EQ(base::readFile(untouched), "keep");
    EXPECT_EQ(eslConvertMain({"dravo-eslconvert", bad}, stdOut, err), 2);
}

} // namespace
} // namespace dravo::shelf

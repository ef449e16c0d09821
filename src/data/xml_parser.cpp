/*
 * Drives Expat over a document that arrives in slices and passes its C callbacks on as
 * ContentHandler calls. The calls come from within XML_Parse, so an exception thrown by a handler
 * is stored in the Session, the parser is stopped, and parse throws it again once Expat has
 * returned. A parser reads one document: feed as often as needed, then finish once.
 */
#include "data/xml_parser.h"

#include "base/error.h"
#include "base/format.h"

#include <exception>
#define XML_DTD 1 // the library is built with DTD support; this declares its limits
#include <expat.h>
#include <memory>
#include <unicode/ucnv.h>

namespace dravo::data {

std::size_t XmlAttributes::size() const
{
    // Expat hands over names and values in turn, closed by a null pointer: with two attributes the
    // null is at index 4, so n stops at 2.
    std::size_t n = 0;
    while (pairs_[2 * n])
        ++n;
    return n;
}

namespace {

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

/// Maps a single-byte encoding that the parser does not know by itself, through the
/// conversion tables of ICU. Bytes that ICU's table leaves undefined are refused; its
/// windows-1252 maps the five bytes that encoding leaves open to the C1 control characters.
int XMLCALL singleByteEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(name, &status));
    // The map below has one entry per byte value, so an encoding with longer sequences cannot be
    // expressed and is refused.
    if (U_FAILURE(status) || ucnv_getMaxCharSize(converter.get()) != 1)
        return XML_STATUS_ERROR;
    // By default ICU puts a replacement character for an undefined byte; stopping makes the
    // conversion fail, so that the byte can be marked below.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        UChar out[4];
        // ICU functions do nothing when given a failed status, so one undefined byte would spoil
        // the ones after it.
        status = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        int32_t n = ucnv_toUChars(converter.get(), out, 4, &byte, 1, &status);
        // -1 tells Expat that the byte is not valid. In ISO-8859-15, for example, entry 0xA4
        // becomes 0x20AC, the euro sign.
        info->map[b] = (U_SUCCESS(status) && n == 1 && !U16_IS_SURROGATE(out[0])) ? out[0] : -1;
    }
    info->data = nullptr;
    // No conversion function is needed without multi-byte sequences, and nothing is left to
    // release, as the converter closes on return.
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

// Owns the Expat parser and receives its callbacks. Expat keeps a pointer to this object, so it
// must not move; XmlParser holds it on the heap.
struct XmlParser::Session {
    Session(ContentHandler& handler, const char* encoding)
        : parser_(XML_ParserCreate(encoding)), handler_(handler)
    {
        if (!parser_)
            throw std::bad_alloc();
        XML_Parser parser = parser_.get();
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUnknownEncodingHandler(parser, &singleByteEncoding, nullptr);
        // The output may grow to 100 times the input, a ratio enforced only once 8 MiB (8u << 20
        // bytes) have been processed, so that small documents with many entities still pass.
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 100.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 8u << 20);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Session::onStart, &Session::onEnd);
        XML_SetCharacterDataHandler(parser, &Session::onCharacters);
    }

    std::exception_ptr error;

    template <class F>
    static void guarded(void* data, F&& f)
    {
        auto* self = static_cast<Session*>(data);
        // Expat may still deliver a callback after being stopped. It is dropped, so the handler
        // hears nothing more and the first error is kept.
        if (self->error)
            return;
        try {
            f(*self);
        } catch (...) {
            // The exception must not unwind through Expat's C frames.
            self->error = std::current_exception();
            XML_StopParser(self->parser_.get(), XML_FALSE);
        }
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs)
    {
        guarded(data, [&](Session& s) {
            // Counted before the handler is called: depth 1000 passes, 1001 is refused.
            if (++s.depth_ > kMaxXmlDepth)
                throw base::ParseError(base::format("XML line {}: elements nested deeper than {}",
                                                    XML_GetCurrentLineNumber(s.parser_.get()),
                                                    kMaxXmlDepth));
            s.handler_.startElement(name, XmlAttributes(attrs));
        });
    }

    static void XMLCALL onEnd(void* data, const XML_Char* name)
    {
        guarded(data, [&](Session& s) {
            --s.depth_;
            s.handler_.endElement(name);
        });
    }

    static void XMLCALL onCharacters(void* data, const XML_Char* text, int length)
    {
        guarded(data, [&](Session& s) {
            // Expat's text has no terminating null, so the length is needed.
            s.handler_.characters(std::string_view(text, static_cast<std::size_t>(length)));
        });
    }

    ParserPtr parser_;
    ContentHandler& handler_;
    std::size_t depth_ = 0;
};

// The handler is kept by reference and must outlive the parser. What startDocument throws reaches
// the caller directly, since Expat is not running yet.
XmlParser::XmlParser(ContentHandler& handler, const char* encoding)
    : session_(std::make_unique<Session>(handler, encoding))
{
    handler.startDocument();
}

// Defined here because Session must be a complete type to be deleted.
XmlParser::~XmlParser() = default;

void XmlParser::feed(std::string_view slice)
{
    // Slices of at most 64 KiB, so that the records before a fault are handed on before its
    // error, and lengths always fit the parser's int.
    constexpr std::size_t kSlice = 64 << 10;
    // 150 KiB go in as 64, 64 and 22. A cut inside a tag or character does no harm, as Expat keeps
    // the unfinished rest for the next call. An empty slice does nothing.
    for (std::size_t pos = 0; pos < slice.size(); pos += kSlice)
        parse(slice.substr(pos, kSlice), false);
}

void XmlParser::finish()
{
    parse({}, true);
}

void XmlParser::parse(std::string_view slice, bool last)
{
    XML_Parser parser = session_->parser_.get();
    XML_Status status =
        XML_Parse(parser, slice.data(), static_cast<int>(slice.size()), last ? 1 : 0);
    // Tested before the status: a stopped parser also reports failure, but only as an aborted
    // parse, which would hide the handler's error.
    if (session_->error)
        std::rethrow_exception(session_->error);
    // Expat counts columns from 0, hence the + 1 in the message.
    if (status != XML_STATUS_OK)
        throw base::ParseError(base::format(
            "XML line {}, column {}: {}", XML_GetCurrentLineNumber(parser),
            XML_GetCurrentColumnNumber(parser) + 1, XML_ErrorString(XML_GetErrorCode(parser))));
}

void parseXml(std::string_view data, ContentHandler& handler, const char* encoding)
{
    XmlParser parser(handler, encoding);
    parser.feed(data);
    parser.finish();
}

} // namespace dravo::data

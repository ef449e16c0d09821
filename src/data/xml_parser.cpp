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
/// conversion tables of ICU. Bytes that the encoding leaves undefined are refused.
int XMLCALL singleByteEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(name, &status));
    if (U_FAILURE(status) || ucnv_getMaxCharSize(converter.get()) != 1)
        return XML_STATUS_ERROR;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        UChar out[4];
        status = U_ZERO_ERROR;
        ucnv_reset(converter.get());
        int32_t n = ucnv_toUChars(converter.get(), out, 4, &byte, 1, &status);
        info->map[b] = (U_SUCCESS(status) && n == 1 && !U16_IS_SURROGATE(out[0])) ? out[0] : -1;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

class Session {
public:
    Session(XML_Parser parser, ContentHandler& handler) : parser_(parser), handler_(handler)
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Session::onStart, &Session::onEnd);
        XML_SetCharacterDataHandler(parser, &Session::onCharacters);
    }

    std::exception_ptr error;

private:
    template <class F>
    static void guarded(void* data, F&& f)
    {
        auto* self = static_cast<Session*>(data);
        if (self->error)
            return;
        try {
            f(*self);
        } catch (...) {
            self->error = std::current_exception();
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs)
    {
        guarded(data, [&](Session& s) {
            if (++s.depth_ > kMaxXmlDepth)
                throw base::ParseError(base::format("XML line {}: elements nested deeper than {}",
                                                    XML_GetCurrentLineNumber(s.parser_),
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
            s.handler_.characters(std::string_view(text, static_cast<std::size_t>(length)));
        });
    }

    XML_Parser parser_;
    ContentHandler& handler_;
    std::size_t depth_ = 0;
};

} // namespace

void parseXml(std::string_view data, ContentHandler& handler)
{
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw std::bad_alloc();
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser.get(), &singleByteEncoding, nullptr);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 100.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 8u << 20);
    Session session(parser.get(), handler);
    handler.startDocument();

    // In slices, so that the records before a fault are handed on before its error.
    constexpr std::size_t kSlice = 64 << 10;
    std::size_t pos = 0;
    do {
        std::size_t n = std::min(kSlice, data.size() - pos);
        bool last = pos + n == data.size();
        XML_Status status =
            XML_Parse(parser.get(), data.data() + pos, static_cast<int>(n), last ? 1 : 0);
        if (session.error)
            std::rethrow_exception(session.error);
        if (status != XML_STATUS_OK)
            throw base::ParseError(base::format("XML line {}, column {}: {}",
                                                XML_GetCurrentLineNumber(parser.get()),
                                                XML_GetCurrentColumnNumber(parser.get()) + 1,
                                                XML_ErrorString(XML_GetErrorCode(parser.get()))));
        pos += n;
    } while (pos < data.size());
}

} // namespace dravo::data

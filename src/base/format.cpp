/*
 * Unpacks a list of tagged arguments into fmt's run-time argument store, each as a C++ type that
 * fits its tag, and formats the pattern with them, which keeps fmt out of the header.
 */
#include "base/format.h"

#include "base/error.h"

#include <fmt/args.h>
#include <fmt/format.h>

namespace dravo::base {

std::string vformat(std::string_view pattern, std::initializer_list<FormatArg> args)
{
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (const FormatArg& a : args) {
        switch (a.kind()) {
        case FormatArg::Kind::Text:
            store.push_back(a.text());
            break;
        case FormatArg::Kind::Signed:
            store.push_back(a.asSigned());
            break;
        case FormatArg::Kind::Unsigned:
            store.push_back(a.asUnsigned());
            break;
        case FormatArg::Kind::Real:
            store.push_back(a.asReal());
            break;
        case FormatArg::Kind::Boolean:
            // Held as 0 or 1; without the step back to bool, "{}" would print 1 instead of true.
            store.push_back(a.asUnsigned() != 0);
            break;
        case FormatArg::Kind::Char:
            // A char again, so that 'A' prints as A and not as 65.
            store.push_back(static_cast<char>(a.asUnsigned()));
            break;
        case FormatArg::Kind::Pointer:
            store.push_back(reinterpret_cast<const void*>(a.asUnsigned()));
            break;
        }
    }
    try {
        return fmt::vformat(fmt::string_view(pattern.data(), pattern.size()), store);
    } catch (const fmt::format_error& e) {
        // fmt's exception type stays inside this function, and the message quotes the pattern.
        throw ValueError(std::string("format \"") + std::string(pattern) + "\": " + e.what());
    }
}

} // namespace dravo::base

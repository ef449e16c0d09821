#include "devices/uhlmann/uhlmann_handler.h"

#include "base/error.h"

#include <algorithm>

namespace dravo::devices::uhlmann {

void FieldTable::set(std::string_view name, std::string text)
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it != entries_.end())
        it->second = std::move(text);
    else
        entries_.emplace_back(std::string(name), std::move(text));
}

const std::string* FieldTable::find(std::string_view name) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry.first == name; });
    return it == entries_.end() ? nullptr : &it->second;
}

UhlmannHandler UhlmannHandler::read(std::string_view document)
{
    UhlmannHandler handler;
    data::parseXml(document, handler);
    return handler;
}

void UhlmannHandler::startDocument()
{
    id.reset();
    attrs = FieldTable();
    curElement_.reset();
    curContent_.clear();
}

void UhlmannHandler::startElement(std::string_view name, const data::XmlAttributes& attributes)
{
    if (name != "MSG") {
        curElement_ = std::string(name);
        curContent_.clear();
        return;
    }
    // The message's own start leaves an element being collected alone: the next end tag,
    // whichever it is, still records it.
    for (std::size_t i = 0; i < attributes.size(); ++i)
        if (attributes.name(i) == "ID") {
            id = std::string(attributes.value(i));
            return;
        }
    throw base::KeyError("the MSG element has no ID");
}

void UhlmannHandler::characters(std::string_view content)
{
    curContent_.append(content);
}

void UhlmannHandler::endElement(std::string_view)
{
    if (curElement_)
        attrs.set(*curElement_, std::move(curContent_));
    curElement_.reset();
    curContent_.clear();
}

} // namespace dravo::devices::uhlmann

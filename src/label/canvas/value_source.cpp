#include "label/canvas/value_source.h"

#include "base/error.h"
#include "data/job_parser.h"

#include <algorithm>

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;

std::vector<std::string> ValueSource::members() const
{
    std::vector<std::string> names{"jobGet", "store", "inc"};
    for (auto& name : moreMembers())
        names.push_back(std::move(name));
    return names;
}

void ValueSource::expectArguments(std::string_view member, const JsonArray& args, std::size_t count)
{
    if (args.size() != count)
        throw base::TypeError(std::string(member) + "() takes " + std::to_string(count) +
                              " arguments (" + std::to_string(args.size()) + " given)");
}

std::string ValueSource::textArgument(std::string_view member, const JsonArray& args,
                                      std::size_t index)
{
    if (!args.at(index).isText())
        throw base::TypeError(std::string(member) + "(): a data path must be a text");
    return args.at(index).text();
}

Json ValueSource::call(std::string_view member, const JsonArray& args)
{
    if (member == "jobGet") {
        expectArguments(member, args, 1);
        return jobGet(textArgument(member, args, 0));
    }
    if (member == "store") {
        expectArguments(member, args, 2);
        store(textArgument(member, args, 0), args[1]);
        return Json();
    }
    if (member == "inc") {
        expectArguments(member, args, 1);
        inc(textArgument(member, args, 0));
        return Json();
    }
    return callMore(member, args);
}

Json ValueSource::callMore(std::string_view member, const JsonArray&)
{
    throw base::KeyError(std::string(member));
}

Json ReaderSource::jobGet(std::string_view name)
{
    return reader_.jobGet(name);
}

void ReaderSource::store(std::string_view name, const Json& value)
{
    reader_.store(name, value);
}

void ReaderSource::inc(std::string_view name)
{
    reader_.inc(name);
}

std::vector<std::string> ReaderSource::moreMembers() const
{
    return {"labelGet"};
}

std::vector<std::string> ReaderSource::attributes() const
{
    return {"labelPath", "curParm", "jobParm"};
}

void ReaderSource::update(std::string_view attribute, const Json& value)
{
    if (!value.isObject())
        throw base::TypeError(std::string(attribute) + " must stay a map");
    if (attribute == "jobParm") {
        reader_.loadParms(value.members());
        return;
    }
    if (attribute != "curParm")
        throw base::KeyError(std::string(attribute));
    for (const auto& [path, v] : value.members()) {
        const std::string* now = reader_.recordText(path);
        if (!now || !(v.isText() && v.text() == *now))
            reader_.store(path, v);
    }
}

Json ReaderSource::callMore(std::string_view member, const JsonArray& args)
{
    if (member == "labelGet") {
        expectArguments(member, args, 1);
        return reader_.labelGet(textArgument(member, args, 0));
    }
    if (member == "labelPath")
        return reader_.hasLabelPath() ? Json(reader_.labelPath()) : Json();
    if (member == "curParm") {
        // By path, so that a script that walks the record meets it in one order every time.
        std::vector<std::pair<std::string_view, const std::string*>> sorted;
        for (const auto& [path, text] : reader_.curParm())
            sorted.emplace_back(path, &text.str());
        std::sort(sorted.begin(), sorted.end());
        JsonObject values;
        for (const auto& [path, text] : sorted)
            values.set(std::string(path), Json(*text));
        return Json(std::move(values));
    }
    if (member == "jobParm")
        return Json(reader_.jobParm());
    return ValueSource::callMore(member, args);
}

} // namespace dravo::label

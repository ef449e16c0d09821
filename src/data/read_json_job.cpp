#include "data/read_json_job.h"

#include "base/text.h"
#include "data/text_form.h"

namespace dravo::data {

std::string lenientUtf8(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        std::size_t n = base::utf8SequenceLength(bytes.substr(i));
        if (n == 0) {
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

void ReadJsonJob::parse(std::string_view data)
{
    if (data.starts_with("\xEF\xBB\xBF"))
        data.remove_prefix(3);
    // Well-formed text, the usual case, is read where it lies.
    auto document = std::make_shared<const base::Json>(
        base::isValidUtf8(data) ? base::parseJson(data) : base::parseJson(lenientUtf8(data)));
    std::string path;
    analyzeStruct(path, *document, document);
}

void ReadJsonJob::analyzeStruct(std::string& path, const base::Json& node,
                                const std::shared_ptr<const base::Json>& document)
{
    const bool record = atLabelPath(path);
    std::optional<Snapshot> taken;
    if (record)
        taken = snapshot();
    const std::size_t length = path.size();
    if (node.isObject()) {
        store(path, StoredText::printed(document, &node));
        for (const auto& [key, member] : node.members()) {
            path += '@';
            path += key;
            analyzeStruct(path, member, document);
            path.resize(length);
        }
    } else if (node.isArray()) {
        store(path, StoredText::printed(document, &node));
        for (const base::Json& item : node.items()) {
            path += '/';
            analyzeStruct(path, item, document);
            path.resize(length);
        }
    } else {
        store(path, node);
    }
    if (record) {
        createLabel();
        restore(std::move(*taken));
    }
}

} // namespace dravo::data

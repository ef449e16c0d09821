#include "label/description/label_description.h"

#include "base/error.h"
#include "base/log.h"
#include "label/commands/base_command.h"
#include "label/description/design_fault.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_command.h"
#include "label/description/layout_commands.h"
#include "label/description/walk_targets.h"

#include <unordered_map>
#include <unordered_set>

namespace dravo::label {

using base::Json;

namespace {

/// The layout commands by `guid`, in the order each guid first occurs; a later command with
/// the same guid takes the earlier one's place.
class GuidTable {
public:
    void put(const std::string& guid, PrepareCommand* command)
    {
        auto [it, added] = index_.try_emplace(guid, entries_.size());
        if (added)
            entries_.emplace_back(guid, command);
        else
            entries_[it->second].second = command;
    }
    PrepareCommand* find(const std::string& guid) const
    {
        const auto it = index_.find(guid);
        return it == index_.end() ? nullptr : entries_[it->second].second;
    }
    const std::vector<std::pair<std::string, PrepareCommand*>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, PrepareCommand*>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace

LabelDescription::LabelDescription(const DescriptionServices& services) : services_(services) {}

LabelDescription::~LabelDescription() = default;

namespace {

/// The most memory the decoded descriptions of one server are kept in, texts and decoded values
/// together; past it the least recently read are dropped. It holds hundreds of ordinary designs.
constexpr std::size_t kMostDecodedBytes = 32u << 20;
/// The most that one of them may take: a larger one is decoded for each read instead, so that
/// one visitor's big design never pushes out the designs that everyone else draws.
constexpr std::size_t kMostBytesOfOne = kMostDecodedBytes / 8;

/// What the heap holds of a string beyond the string itself: nothing while it fits inside.
std::size_t heapBytes(const std::string& text)
{
    constexpr std::size_t kAllocation = 16; // the allocator's own bookkeeping of a block
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kAllocation : 0;
}

/// The memory of a decoded value below its own node: the strings, lists and members it holds.
std::size_t decodedBytes(const Json& value)
{
    constexpr std::size_t kAllocation = 16;
    std::size_t bytes = 0;
    if (value.isText()) {
        bytes = heapBytes(value.text());
    } else if (value.isArray()) {
        bytes = value.items().capacity() * sizeof(Json) + kAllocation;
        for (const Json& item : value.items())
            bytes += decodedBytes(item);
    } else if (value.isObject()) {
        bytes = kAllocation;
        for (const auto& [key, member] : value.members())
            bytes += sizeof(base::JsonObject::Member) + heapBytes(key) + decodedBytes(member);
    }
    return bytes;
}

/// Makes the look-up index of every object in `value` that keeps one, which a look-up would
/// otherwise make on its first use: threads then share the value for reading alone.
void indexObjects(const Json& value)
{
    if (value.isObject()) {
        value.members().contains("");
        for (const auto& [key, member] : value.members())
            indexObjects(member);
    } else if (value.isArray()) {
        for (const Json& item : value.items())
            indexObjects(item);
    }
}

} // namespace

std::size_t DecodedDescriptions::bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::shared_ptr<const Json> DecodedDescriptions::decode(std::string_view id, std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        if (const auto it = byId_.find(id); it != byId_.end() && it->second->text == text) {
            recent_.splice(recent_.begin(), recent_, it->second);
            return it->second->decoded;
        }
    }
    auto decoded = std::make_shared<const Json>(base::parseJson(text));
    indexObjects(*decoded);
    const std::size_t cost = text.size() + sizeof(Json) + decodedBytes(*decoded);
    std::lock_guard lock(mutex_);
    if (const auto it = byId_.find(id); it != byId_.end()) {
        const Recency::iterator entry = it->second;
        bytes_ -= entry->cost;
        byId_.erase(it);
        recent_.erase(entry);
    }
    if (cost > kMostBytesOfOne)
        return decoded;
    while (bytes_ + cost > kMostDecodedBytes && !recent_.empty()) {
        bytes_ -= recent_.back().cost;
        byId_.erase(recent_.back().id);
        recent_.pop_back();
    }
    recent_.push_front(Entry{std::string(id), std::string(text), decoded, cost});
    byId_.emplace(recent_.front().id, recent_.begin());
    bytes_ += cost;
    return decoded;
}

std::shared_ptr<const Json> LabelDescription::read(const LoadArgs& args) const
{
    std::optional<std::string> content;
    const bool stored = args.id && !args.id->empty();
    if (stored) {
        if (!services_.designs)
            throw base::ValueError("no design source to read design " + *args.id + " from");
        // The design source hands label designs over already in their current form.
        content = services_.designs->getDesignBlob(*args.id);
        if (!content)
            return nullptr;
    } else {
        content = args.code.value_or("");
        if (services_.migrate)
            content = services_.migrate(std::move(*content));
    }
    try {
        if (stored && services_.decoded)
            return services_.decoded->decode(*args.id, *content);
        return std::make_shared<const Json>(base::parseJson(*content));
    } catch (const base::Error&) {
        rethrowAsDesignFault(args.id);
    }
}

bool LabelDescription::loadCode(const LoadArgs& args)
{
    std::shared_ptr<const Json> entries = read(args);
    if (!entries)
        return false;
    try {
        if (!entries->isArray())
            throw base::TypeError("a label description is a list of entries, not " +
                                  std::string(base::kindName(entries->kind())));
        if (args.resolution) {
            // Before any command is built, so that the "#Label" entry restores with it; on a
            // copy, for the decoded description may be kept for other reads.
            auto resolved = std::make_shared<Json>(*entries);
            Json& form = (*resolved)[0].at("form");
            if (!form.isObject())
                throw base::TypeError("the form of the label settings is no object");
            form.members().set("label_resolution", storedText(*args.resolution));
            entries = std::move(resolved);
        }
    } catch (const base::Error&) {
        rethrowAsDesignFault(args.id);
    }
    id = args.id;
    cmds.clear();
    prepare.clear();
    owned_.clear();
    kinds_.clear();
    build(*entries, args.canvas ? *args.canvas : *this);
    return true;
}

void LabelDescription::rethrowAsFaultOf(const BaseCommand& command) const
{
    for (std::size_t i = 0; i < owned_.size(); ++i)
        if (owned_[i].get() == &command)
            rethrowAsDesignFault(id, DesignItem{i, kinds_[i]});
    rethrowAsDesignFault(id);
}

void LabelDescription::build(const Json& entries, LoadTarget& target)
{
    GuidTable names;
    for (const Json& entry : entries.items()) {
        const std::size_t index = owned_.size();
        const Json* type = entry.find("type");
        try {
            if (!type)
                throw base::KeyError("an entry without \"type\"");
            if (!type->isText())
                throw base::TypeError("type: the kind of a command is no text");
            owned_.push_back(services_.kinds.make(type->text()));
        } catch (const base::Error&) {
            rethrowAsDesignFault(id, DesignItem{index, type && type->isText() ? type->text() : ""});
        }
        kinds_.push_back(type->text());
        BaseCommand& command = *owned_.back();
        // Read per entry: the "#Label" entry, restored first, sets the label size.
        const LabelGeometry size = target.geometry();
        const form::LoadContext context{.canvas = target.canvas()};
        try {
            if (auto* settings = dynamic_cast<LabelCommand*>(&command))
                settings->restore(target, entry, context);
            else
                command.restore(entry, LabelSize{size.xSize, size.ySize}, context);
        } catch (const base::Error&) {
            rethrowAsFaultOf(command);
        }
        if (command.prepareCommand) {
            auto& layout = dynamic_cast<PrepareCommand&>(command);
            layout.subfields.clear();
            // A layout command without identity takes part in nothing.
            if (const std::string guid = layout.guid(); !guid.empty())
                names.put(guid, &layout);
        } else {
            cmds.push_back(&command);
        }
    }

    // Layout commands into their containers, then the drawn ones, which stay in `cmds` too.
    for (const auto& [guid, layout] : names.entries()) {
        const std::string container = layout->container();
        if (container.empty())
            continue;
        if (PrepareCommand* host = names.find(container))
            host->subfields.push_back(layout);
        else
            base::logger("trylabel").debug("pass");
    }
    for (BaseCommand* command : cmds) {
        const std::string container = containerOf(*command);
        if (container.empty())
            continue;
        if (PrepareCommand* host = names.find(container))
            host->subfields.push_back(command);
    }
    for (const auto& [guid, layout] : names.entries())
        if (layout->container().empty())
            prepare.push_back(layout);
    for (BaseCommand* layout : prepare) {
        try {
            layout->initializePrepare();
        } catch (const base::Error&) {
            rethrowAsFaultOf(*layout);
        }
    }
}

std::vector<const BaseCommand*> LabelDescription::layoutCommands() const
{
    std::vector<const BaseCommand*> order;
    std::unordered_set<const BaseCommand*> seen;
    const auto walk = [&](const auto& self, const BaseCommand* command) -> void {
        if (!seen.insert(command).second)
            return;
        order.push_back(command);
        for (const BaseCommand* member : dynamic_cast<const PrepareCommand&>(*command).subfields)
            if (member->prepareCommand)
                self(self, member);
    };
    for (const BaseCommand* command : prepare)
        walk(walk, command);
    return order;
}

void LabelDescription::createVForm(form::VFormTarget& target) const
{
    for (const BaseCommand* command : layoutCommands())
        command->createVForm(target);
    for (const BaseCommand* command : cmds)
        command->createVForm(target);
}

void LabelDescription::save(DesignSaveTarget& target) const
{
    target.save(id.value_or(""), "Design", ".tmd");
    for (const BaseCommand* command : layoutCommands())
        command->save(target);
    for (const BaseCommand* command : cmds)
        command->save(target);
}

void LabelDescription::loadForJob(const LoadArgs& args)
{
    const std::string name = args.id && !args.id->empty() ? "design " + *args.id : "the design";
    if (!loadCode(args))
        throw base::ValueError(name + " cannot be read");
    if (cmds.empty() || !dynamic_cast<LabelCommand*>(cmds.front()))
        throwDesignFault({.reason = name + " does not begin with its label settings (\"#Label\")",
                          .design = id});
}

LabelCommand& LabelDescription::settings() const
{
    LabelCommand* command = cmds.empty() ? nullptr : dynamic_cast<LabelCommand*>(cmds.front());
    if (!command)
        throw base::ValueError("the design " + id.value_or("") +
                               " does not begin with its label settings");
    return *command;
}

std::optional<std::string> LabelDescription::getAddress(form::DataCanvas& canvas) const
{
    return settings().getAddress(canvas);
}

void LabelDescription::setUp(const PageSetup& setup)
{
    pageSetup = setup;
    xSize = setup.xSize;
    ySize = setup.ySize;
    xPageSize = setup.xPageSize;
    yPageSize = setup.yPageSize;
    xOffset = setup.xOffset;
    yOffset = setup.yOffset;
}

} // namespace dravo::label

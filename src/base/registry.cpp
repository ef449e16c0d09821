/*
 * Keeps two tables in step: values by full dotted name, and the modules those names imply.
 * Registering records the module and its parent packages before it stores the value. Look-up
 * checks the module first, so that its errors can tell an unknown module from an unknown entity.
 */
#include "base/registry.h"

namespace dravo::base {

void Registry::addModule(std::string module)
{
    // A package is loaded before its modules: "standalone.zebra" makes "standalone" known too.
    for (std::size_t dot = module.find('.'); dot != std::string::npos;
         dot = module.find('.', dot + 1))
        modules_.insert(module.substr(0, dot));
    modules_.insert(std::move(module));
}

void Registry::insert(const std::string& name, std::any value)
{
    // The last point splits the name: "a.b.C" gives module "a.b" and entity "C". A name with
    // either side empty is refused before a table changes.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        throw ValueError("\"" + name + "\" is not a dotted name");
    addModule(name.substr(0, dot));
    entries_[name] = std::move(value);
}

bool Registry::contains(std::string_view name) const
{
    return entries_.find(name) != entries_.end();
}

bool Registry::hasModule(std::string_view module) const
{
    return modules_.find(module) != modules_.end();
}

const std::any& Registry::lookup(std::string_view name) const
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        throw ValueError("\"" + std::string(name) + "\" is not a dotted name");
    std::string_view module = name.substr(0, dot);
    if (!hasModule(module))
        throw ImportError("No module named '" + std::string(module) + "'");
    auto it = entries_.find(name);
    if (it == entries_.end())
        throw KeyError("'" + std::string(name.substr(dot + 1)) + "'");
    return it->second;
}

} // namespace dravo::base

#pragma once

#include "base/error.h"

#include <any>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>

namespace dravo::base {

/// The one table from dotted names ("standalone.zebra.PrinterFactory", "base.PageHandler") to
/// what they name: handler factories, route tables, device classes, hook functions. `app/`
/// fills it by explicit calls at start; configuration and route rows look names up here.
///
/// A name is a module, a point and an entity. `resolve` tells three failures apart: a name
/// without a point (ValueError), a module that nothing registered (ImportError, naming the
/// module) and a module without that entity (KeyError, naming the entity).
class Registry {
public:
    /// Makes a module known without entities yet.
    void addModule(std::string module);

    /// Registers `value` under `name`; a second registration of the name replaces the first.
    template <class T>
    void add(const std::string& name, T value)
    {
        insert(name, std::any(std::move(value)));
    }

    /// What `name` names, as the type it was registered with. TypeError for another type.
    template <class T>
    const T& resolve(std::string_view name) const
    {
        const std::any& entry = lookup(name);
        if (const T* v = std::any_cast<T>(&entry))
            return *v;
        throw TypeError("\"" + std::string(name) + "\" does not name a " + kindOf<T>());
    }

    bool contains(std::string_view name) const;
    bool hasModule(std::string_view module) const;

private:
    template <class T>
    static std::string kindOf()
    {
        return typeid(T).name();
    }
    void insert(const std::string& name, std::any value);
    const std::any& lookup(std::string_view name) const;

    std::map<std::string, std::any, std::less<>> entries_;
    std::set<std::string, std::less<>> modules_;
};

} // namespace dravo::base

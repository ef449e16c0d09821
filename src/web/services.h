#pragma once

#include "base/error.h"

#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace dravo::web {

/// The service objects of one server (configuration, database, cache, blobs, tasks, mail,
/// push, ...), by type. `app/` owns every service and enters a reference here; handlers ask
/// for what they need. A test can build two servers in one process, each with its own set.
/// Rooms above web/ enter their own types the same way, so web/ never includes them.
class Services {
public:
    template <class T>
    void provide(T& service)
    {
        entries_[std::type_index(typeid(T))] = &service;
    }

    /// The service of that type; TypeError naming the type when none was provided.
    template <class T>
    T& get() const
    {
        if (T* s = find<T>())
            return *s;
        throw base::TypeError(std::string("no service of type ") + typeid(T).name());
    }

    template <class T>
    T* find() const
    {
        auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second);
    }

private:
    std::unordered_map<std::type_index, void*> entries_;
};

} // namespace dravo::web

/*
 * Links a thread's scopes into a stack through outer_, so they must end in reverse order of their
 * creation.
 */
#include "base/busy.h"

namespace dravo::base {

namespace {

thread_local RefuseWhenBusy* current = nullptr;

} // namespace

RefuseWhenBusy::RefuseWhenBusy() : outer_(current)
{
    current = this;
}

RefuseWhenBusy::~RefuseWhenBusy()
{
    current = outer_;
}

bool RefuseWhenBusy::active()
{
    return current != nullptr;
}

void RefuseWhenBusy::refuse(const BusyError& error)
{
    // Outside a scope the error is thrown but kept nowhere.
    if (current && !current->refusal_)
        current->refusal_.emplace(error);
    throw error;
}

void RefuseWhenBusy::rethrowRefusal()
{
    if (current && current->refusal_)
        throw *current->refusal_;
}

} // namespace dravo::base

/*
 * Holds one unowned pointer per thread, null until set, which must be cleared before its watch is
 * destroyed.
 */
#include "base/work_watch.h"

namespace dravo::base {

namespace {

thread_local WorkWatch* watching = nullptr;

} // namespace

WorkWatch* WorkWatch::current()
{
    return watching;
}

void WorkWatch::checkCurrent()
{
    if (WorkWatch* watch = current())
        watch->check();
}

void WorkWatch::setCurrent(WorkWatch* watch)
{
    watching = watch;
}

} // namespace dravo::base

#pragma once

#include "script/script_session.h"

#include <mutex>
#include <optional>
#include <string>

namespace dravo::script {

/// The one interpreter process of a server that compiles scripts without running them: for
/// the checks of a script when it is stored and of every stored script. It runs no script and
/// holds no `parms`, so it is shared by every thread; callers take turns.
class ScriptCompiler {
public:
    explicit ScriptCompiler(ScriptSettings settings) : session_(std::move(settings)) {}

    /// The compile error of `statements` as a data script ("Script Error: ..."), or nothing.
    std::optional<std::string> compile(const std::string& statements)
    {
        const std::lock_guard turn(mutex_);
        return session_.compile(statements);
    }
    /// The plain compiler's error for `source`, named `fileName` in messages, or nothing.
    std::optional<std::string> check(const std::string& source, const std::string& fileName)
    {
        const std::lock_guard turn(mutex_);
        return session_.check(source, fileName);
    }

private:
    std::mutex mutex_;
    ScriptSession session_;
};

} // namespace dravo::script

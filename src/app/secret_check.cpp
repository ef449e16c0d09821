#include "app/secret_check.h"

#include "base/config.h"
#include "base/error.h"
#include "base/json.h"

namespace dravo::app {

void checkSecrets(const base::Config& config, const std::string& listFile)
{
    const base::Json list = base::parseJson(base::readFile(listFile));
    if (!list.isArray())
        throw base::TypeError(listFile + " must hold a list of key paths");
    for (const base::Json& key : list.items()) {
        const base::Json* value = config.find(key.text());
        if (!value || !value->truthy())
            throw base::ValueError("The configuration key \"" + key.text() +
                                   "\" is empty; set it in the installation's own file "
                                   "(scripts/build writes conf/local.json with fresh values)");
    }
}

} // namespace dravo::app

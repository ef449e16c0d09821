/*
 * Creates printer records under an id chosen by the caller and maps their fields to the "Printer"
 * table.
 */
#include "records/printer.h"

namespace dravo::records {

Printer Printer::make(std::string id)
{
    Printer p;
    // The copy for the key must come before the next line moves `id` away; in the other order the
    // key would be taken from a moved-from string.
    p.key_name = id;
    p.id = std::move(id);
    return p;
}

const store::Schema<Printer>& Printer::schema()
{
    using store::AutoNowAdd;
    // `timestamp` is `AutoNowAdd`, so a later change of `owner` keeps the time of the first
    // registration.
    static const store::Schema<Printer> s("Printer",
                                          {
                                              {"id", &Printer::id},
                                              {"name", &Printer::name},
                                              {"description", &Printer::description},
                                              {"timestamp", &Printer::timestamp, AutoNowAdd},
                                              {"owner", &Printer::owner},
                                              {"deviceType", &Printer::deviceType},
                                              {"deviceAddress", &Printer::deviceAddress},
                                          });
    return s;
}

} // namespace dravo::records

// Printing and parsing of the event-id enumerations through their name tables.
#include "core/events/event_ids.h"

namespace
{

// Turns event ids into names and back by scanning a name table from front to back, the first match
// winning. The public functions pick the table of their enumeration and convert between enum and
// int around NameIn and IdIn.
std::string_view NameIn(std::span<const cs::EventIdName> a_table, int a_nID)
{
    for (const cs::EventIdName& e : a_table)
        if (e.nID == a_nID)
            return e.strName;
    return {};
}

std::optional<int> IdIn(std::span<const cs::EventIdName> a_table, std::string_view a_strName)
{
    for (const cs::EventIdName& e : a_table)
        if (e.strName == a_strName)
            return e.nID;
    return std::nullopt;
}

} // namespace

namespace cs
{

std::string_view EEventIDName(EEventID a_e)
{
    return NameIn(kEEventIDNames, static_cast<int>(a_e));
}

std::optional<EEventID> ParseEEventID(std::string_view a_strName)
{
    const std::optional<int> n = IdIn(kEEventIDNames, a_strName);
    // The test asks whether n holds a value, not whether it is nonzero, so BaseInvalid, whose id
    // is 0, still parses.
    return n ? std::optional<EEventID>(static_cast<EEventID>(*n)) : std::nullopt;
}

} // namespace cs

std::string_view ED2EventIDName(ED2EventID a_e)
{
    return NameIn(kED2EventIDNames, static_cast<int>(a_e));
}

std::optional<ED2EventID> ParseED2EventID(std::string_view a_strName)
{
    const std::optional<int> n = IdIn(kED2EventIDNames, a_strName);
    return n ? std::optional<ED2EventID>(static_cast<ED2EventID>(*n)) : std::nullopt;
}

// Script binding of the UI rectangle presets: cs.EAnchorPresets and cs.EPivotPresets.
#include "core/utility/rect_presets.h"

#include "world/bindings/binding_support.h"
#include "world/bindings/bindings.h"

namespace cs::bindings
{

// Registers the two preset enums with the script binder, each as a list of script names paired
// with enumerators and a short description. The values come from the C++ enumerators, so
// renumbering an enum needs no change here, but a new enumerator has to be added to its list by
// hand.
void BindRectPresets(LuaBinder& a_binder)
{
    using A = EAnchorPresets;
    // These strings equal the names in kAnchors, so a name used in a script is also one that
    // ParseAnchorPreset accepts. Keep both lists in step when a name changes.
    a_binder.Enum<A>("EAnchorPresets",
                     {
                         {"TopLeft", A::TopLeft},
                         {"TopCenter", A::TopCenter},
                         {"TopRight", A::TopRight},
                         {"MiddleLeft", A::MiddleLeft},
                         {"MiddleCenter", A::MiddleCenter},
                         {"MiddleRight", A::MiddleRight},
                         {"BottomLeft", A::BottomLeft},
                         {"BottonCenter", A::BottonCenter},
                         {"BottomRight", A::BottomRight},
                         {"BottomStretch", A::BottomStretch},
                         {"VertStretchLeft", A::VertStretchLeft},
                         {"VertStretchRight", A::VertStretchRight},
                         {"VertStretchCenter", A::VertStretchCenter},
                         {"HorStretchTop", A::HorStretchTop},
                         {"HorStretchMiddle", A::HorStretchMiddle},
                         {"HorStretchBottom", A::HorStretchBottom},
                         {"StretchAll", A::StretchAll},
                     },
                     "anchor presets of UI rectangles");
    using P = EPivotPresets;
    // The values 0 to 8 are also the numbers of the first nine anchor presets, so a bare number
    // does not tell which of the two enums it belongs to.
    a_binder.Enum<P>("EPivotPresets",
                     {
                         {"TopLeft", P::TopLeft},
                         {"TopCenter", P::TopCenter},
                         {"TopRight", P::TopRight},
                         {"MiddleLeft", P::MiddleLeft},
                         {"MiddleCenter", P::MiddleCenter},
                         {"MiddleRight", P::MiddleRight},
                         {"BottomLeft", P::BottomLeft},
                         {"BottomCenter", P::BottomCenter},
                         {"BottomRight", P::BottomRight},
                     },
                     "pivot presets of UI rectangles");
}

} // namespace cs::bindings

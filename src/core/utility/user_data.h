// UserData: three free values that content puts on a node for the UI control on that node to pick up.
#pragma once

#include "engine/scene/component.h"

#include <string>

namespace cs
{

class UserData : public engine::Component
{
public:
    int userDataInt = 0;
    float userDataFloat = 0;
    std::string userDataString;
};

} // namespace cs
